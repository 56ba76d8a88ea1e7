#pragma once

// libcurl is loaded when the program first makes an HTTP call, not when it
// starts: linked, its thirty-odd libraries cost every start some 11 ms
// (`tarnwick --version`, completions, the prompt). The program is linked with
// no libcurl at all; curl_library.cpp defines the libcurl functions it calls,
// each of which loads the system's libcurl on first use and calls through.
// Code keeps calling libcurl as usual, through <curl/curl.h>.

namespace tarnwick::api {

/// The system's libcurl as it is loaded: its file name (e.g. "libcurl.so.4").
const char* CurlLibraryName();

/// Why the system's libcurl could not be loaded, or null once it is loaded.
/// Loads it if that has not been tried yet.
const char* CurlLoadError();

}  // namespace tarnwick::api
