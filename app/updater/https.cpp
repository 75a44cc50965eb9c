/*
 * Builds the libcurl handle that the updater's requests start from, with the transport rules set
 * before the caller adds its own options. The returned pointer owns the handle and cleans it up.
 */
#include "updater/https.hpp"

#include <mutex>

#include "core/text.hpp"
#include "stores/paths.hpp"

namespace tessork::app::updater {

CurlHandle https_handle(const Channel& channel, const std::string& url,
                        char (&error)[CURL_ERROR_SIZE]) {
  static std::once_flag once;
  // Global setup must come before the first handle and run once, even when threads race here.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CurlHandle h(curl_easy_init(), &curl_easy_cleanup);
  if (!h) return h;
  CURL* c = h.get();
  // libcurl copies every text option, so none has to outlive this call.
  const std::string agent = core::text::cat(kProductName, "/", kVersion);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!channel.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, channel.ca_file.c_str());
  curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 20L);
  // Unlike the text options, this buffer is not copied, so it must outlive the handle's use.
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  return h;
}

}  // namespace tessork::app::updater
