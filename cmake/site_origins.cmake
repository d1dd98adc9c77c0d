# The maker's site origins, fixed at build time; tests replace them at run
# time. The back end compiles them in (config/site_settings.cpp) and the page
# is built with the global download origin (its default update sources), so
# that one setting reaches both.
set(DEZIZOVAV_GLOBAL_DOWNLOAD_ORIGIN "https://download-global.invalid" CACHE STRING
    "Origin (scheme and host) of the global download site")
set(DEZIZOVAV_CHINA_DOWNLOAD_ORIGIN "https://download-china.invalid" CACHE STRING
    "Origin (scheme and host) of the China download site")
set(DEZIZOVAV_GLOBAL_API_ORIGIN "https://api-global.invalid" CACHE STRING
    "Origin (scheme and host) of the global account and minutes service")
set(DEZIZOVAV_CHINA_API_ORIGIN "https://api-china.invalid" CACHE STRING
    "Origin (scheme and host) of the China account and minutes service")
