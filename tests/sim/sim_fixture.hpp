#pragma once
// GoogleTest fixture: the process-wide simulator, installed as the HID backend
// on first use and reset before every test.
#include <gtest/gtest.h>

#include <memory>

#include "sim/simulator.hpp"

namespace dz::sim {

class SimulatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim = install_process_simulator();
    sim->reset();
  }
  void TearDown() override { sim->reset(); }

  std::shared_ptr<SimDevice> plug_receiver() { return sim->plug(DeviceModel::receiver()); }

  std::shared_ptr<Simulator> sim;
};

}  // namespace dz::sim
