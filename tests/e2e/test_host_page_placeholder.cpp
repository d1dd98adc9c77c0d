// A build without the page (-DDEZIZOVAV_PAGE=OFF): the test host serves the
// same placeholder as the program.
#include "test_host_page.hpp"

namespace dz::embedded_ui {

EmbeddedAssetTable test_host_asset_table() { return embedded_asset_table(); }

}  // namespace dz::embedded_ui
