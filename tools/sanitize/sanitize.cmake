# The sanitizer build (-DVELKOR_SANITIZE=ON, made by `./test --sanitize` in build-sanitize/): every
# target compiled and linked with AddressSanitizer and UndefinedBehaviorSanitizer, and every
# executable given the sanitizers' settings and the leak suppressions built in, so that the program
# reports the same way however it is started (by a test, by the window test, by hand).
add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)

# Leaks inside the system's libraries (lsan.supp) are not ours to fix; none of the project's code is
# listed there.
file(READ ${CMAKE_CURRENT_LIST_DIR}/lsan.supp VELKOR_LSAN_SUPPRESSIONS)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/lsan.supp)
configure_file(${CMAKE_CURRENT_LIST_DIR}/sanitizer_defaults.cpp.in
  ${CMAKE_BINARY_DIR}/sanitizer_defaults.cpp @ONLY)
add_library(velkor_sanitizer_defaults OBJECT ${CMAKE_BINARY_DIR}/sanitizer_defaults.cpp)
# An object library linked to every target from here on: its objects land in each executable, where
# the sanitizer runtime finds the settings.
link_libraries(velkor_sanitizer_defaults)
