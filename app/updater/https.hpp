// The one way the updater talks to its release channel's server: a libcurl handle for HTTPS
// alone, with the peer's certificate and host name checked. Only the updater's own sources
// include this (libcurl is a private dependency of the updater).
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

#include "updater/update_check.hpp"

namespace tessork::app::updater {

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

/// A handle for `url` that speaks HTTPS only, checks the peer against the system's roots (or the
/// channel's own, when it names a file of them), names this program as its user agent, raises
/// no signals, gives up connecting after 20 seconds and writes libcurl's error text into
/// `error`. The caller adds its redirect rule, time limits and where the body goes. Empty when
/// libcurl cannot make a handle.
CurlHandle https_handle(const Channel& channel, const std::string& url,
                        char (&error)[CURL_ERROR_SIZE]);

}  // namespace tessork::app::updater
