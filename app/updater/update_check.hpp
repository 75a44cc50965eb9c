// Asking the maker's release channel whether a newer version exists. This only reads a release
// description over HTTPS with the peer's certificate and host name checked; nothing downloaded
// here is ever run or installed (install.hpp does that, after checking the signature). The
// description's format is in release-description.md beside this file.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "util/text_result.hpp"

namespace tessork::app::updater {

/// Where the release description lives.
struct Channel {
  std::string endpoint;  ///< an https:// address; empty: this build has no channel
  std::string
      ca_file;  ///< roots to trust instead of the system's (a private server); empty: the system's
  std::string
      public_key;  ///< the minisign key releases are signed with; empty: nothing is installed
};

/// A newer release as the channel describes it.
struct Release {
  std::string version;  ///< without a leading "v"
  std::optional<std::string> date;
  std::optional<std::string> body;       ///< release notes, shown as text
  std::optional<std::string> url;        ///< the compressed executable's address
  std::optional<std::string> signature;  ///< its .minisig text
};

/// The channel this build was configured with (TESSORK_UPDATE_ENDPOINT and TESSORK_UPDATE_PUBKEY
/// at configure time).
Channel build_channel();

/// Whether `candidate` ("1.2.3", optionally with a leading "v") is a later version than
/// `current`. A pre-release suffix ("1.3.0-rc1") never counts as later than its own release.
TextResult<bool> is_newer(std::string_view candidate, std::string_view current);

/// Reads a release description {"version", "date", "notes", "url", "signature"}: the release
/// when it is newer than `current`, nothing when it is not.
TextResult<std::optional<Release>> parse_release(std::string_view json, std::string_view current);

/// Fetches the description and reads it.
TextResult<std::optional<Release>> check(const Channel& channel, std::string_view current);

/// The page's form: null, or {"version","date","body"}.
std::string release_json(const std::optional<Release>& release);

}  // namespace tessork::app::updater
