# Audio input: the host interface with its process-wide choice, and PortAudio
# on ALSA as the real host.
pkg_check_modules(DZ_PORTAUDIO REQUIRED IMPORTED_TARGET portaudio-2.0 alsa)
dz_library(dz_platform_audio
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/audio_host.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/audio_host_portaudio.cpp
  DEPS dz_common PkgConfig::DZ_PORTAUDIO)
dz_tests(dz_platform_audio_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/audio_host_portaudio_test.cpp
  DEPS dz_platform_audio)
