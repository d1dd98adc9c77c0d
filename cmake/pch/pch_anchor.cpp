// The one translation unit of the targets that build the shared precompiled
// headers (cmake/dezizovav.cmake); it holds no code.
