// The PNG stream of an RGBA image, written by libpng into memory.
#include <csetjmp>
#include <cstring>
#include <png.h>

#include "ui_capture_service/capture_files.hpp"

namespace dz::ui_capture_service {

namespace {

struct EncodeState {
  std::string* out = nullptr;
  char message[256] = {0};
};

void on_error(png_structp png, png_const_charp message) {
  auto* state = static_cast<EncodeState*>(png_get_error_ptr(png));
  std::strncpy(state->message, message ? message : "unknown error", sizeof state->message - 1);
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_write(png_structp png, png_bytep data, png_size_t length) {
  auto* state = static_cast<EncodeState*>(png_get_io_ptr(png));
  state->out->append(reinterpret_cast<const char*>(data), length);
}

void on_flush(png_structp) {}

// Runs libpng between setjmp and its error exit. Only plain values live in
// this frame, so the long jump of an error skips no destructor.
bool encode_into(EncodeState& state, const uint8_t* rgba, uint32_t width, uint32_t height) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, on_error, on_warning);
  if (!png) {
    std::strncpy(state.message, "cannot create the PNG writer", sizeof state.message - 1);
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    std::strncpy(state.message, "cannot create the PNG header", sizeof state.message - 1);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &state, on_write, on_flush);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Screens are flat areas and sharp edges: the Sub and Up filters serve them
  // as well as trying all five on every row, at a fraction of the cost.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB | PNG_FILTER_UP);
  png_write_info(png, info);
  const size_t stride = static_cast<size_t>(width) * 4;
  for (uint32_t row = 0; row < height; ++row) {
    png_write_row(png, const_cast<png_bytep>(rgba + stride * row));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

Result<std::string> encode_rgba_png(std::span<const uint8_t> rgba, uint32_t width, uint32_t height) {
  if (width == 0 || height == 0 || rgba.size() != static_cast<uint64_t>(width) * height * 4) {
    return Err("write png failed: image data does not match its size");
  }
  std::string out;
  out.reserve(rgba.size() / 4 + 1024);
  EncodeState state;
  state.out = &out;
  if (!encode_into(state, rgba.data(), width, height)) return Err(std::string("write png failed: ") + state.message);
  return out;
}

}  // namespace dz::ui_capture_service
