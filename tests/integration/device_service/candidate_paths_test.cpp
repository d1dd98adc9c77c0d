// The candidate list built from a real scan.
#include "device_service/candidates.hpp"
#include "family_fixture.hpp"

namespace dz::device_service::testing {
namespace {

class CandidatePathsTest : public FamilyTest {};

TEST_F(CandidatePathsTest, SiblingsFromTheScanAndVariantsWhenTheScanFails) {
  auto rx = plug(DeviceModel::receiver(), demo_receiver());
  const std::string requested = rx->path(2);
  const auto variant = [&](const char* digits) {
    std::string v = requested;
    v.replace(v.find("col02") + 3, 2, digits);
    return v;
  };
  // COL02 does not answer HELLO, so it comes after the three that do.
  EXPECT_EQ(candidate_hid_paths(requested),
            (std::vector<std::string>{rx->path(3), rx->path(1), rx->path(4), variant("03"), variant("01"), requested,
                                      variant("04")}));

  sim->set_enumerate_error("enumeration broke");
  EXPECT_EQ(candidate_hid_paths(requested),
            (std::vector<std::string>{variant("03"), variant("01"), requested, variant("04")}));
}

}  // namespace
}  // namespace dz::device_service::testing
