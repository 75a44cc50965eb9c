/*
 * Turns a repository path into what a hosting request needs: provider, project path, token and
 * HTTP client. The remotes and the identity are read first inside the repository's session;
 * settings, account, token and client are then worked out from that copy, each step using the one
 * before. A repository without remotes, an unreadable slug or an unknown host gives none, while
 * failed steps and an undecidable account give an error text. A missing token is no error: the
 * context is returned without one.
 */
#include "hosting/remote_api.hpp"

#include "core/git_runner.hpp"
#include "core/identity.hpp"
#include "core/process.hpp"
#include "core/remote.hpp"
#include "core/text.hpp"
#include "credentials/credentials.hpp"
#include "util/lines.hpp"

namespace tessork::app::hosting {

namespace {

using core::text::cat;

// "git" is the login shared by all users of SSH remotes (git@host), so it says nothing about the
// account. The comparison is exact: "Git" counts as a user.
bool names_a_user(const std::optional<std::string>& u) {
  return u && !u->empty() && *u != "git";
}

// Copied out of the session, so that the later settings, credential and client steps run without
// it.
struct RepoFacts {
  std::vector<core::types::RemoteInfo> remotes;
  std::optional<core::types::IdentityInfo> identity;
};

}  // namespace

std::string RemoteApi::project_id() const {
  std::string out;
  for (char c : slug) {
    // Only the slash is escaped, so the slug fits in one URL path segment: "group/sub/app" becomes
    // "group%2Fsub%2Fapp".
    if (c == '/')
      out += "%2F";
    else
      out += c;
  }
  return out;
}

std::string AccountResolutionError::display() const {
  std::string list;
  for (std::size_t i = 0; i < candidates.size(); ++i) list += (i ? ", " : "") + candidates[i];
  return cat("Ambiguous account for host '", host, "': multiple candidates (", list,
             ") are configured. Please specify an account or remote username.");
}

// The result points into `accounts`, which must outlive it. A null pointer means that no account
// fits; the error means that several do.
std::expected<const settings::Account*, AccountResolutionError> find_matching_account(
    std::span<const settings::Account> accounts, std::string_view host,
    const std::optional<std::string>& username, const std::optional<std::string>& email) {
  if (names_a_user(username)) {
    for (const auto& a : accounts)
      if (iequals_ascii(a.host, host) && iequals_ascii(a.username, *username)) return &a;
    // A named user without a saved account ends the search, even if the host has exactly one other
    // account: that one belongs to a different user name.
    return nullptr;
  }
  std::vector<const settings::Account*> candidates;
  for (const auto& a : accounts)
    if (iequals_ascii(a.host, host)) candidates.push_back(&a);
  if (candidates.empty()) return nullptr;
  if (candidates.size() == 1) return candidates.front();
  if (email && !core::text::trim(*email).empty()) {
    const std::string_view wanted = core::text::trim(*email);
    const settings::Account* only = nullptr;
    int fits = 0;
    for (const auto* a : candidates)
      if (a->email && iequals_ascii(core::text::trim(*a->email), wanted)) {
        only = a;
        ++fits;
      }
    // Two accounts with the same e-mail leave `fits` at 2 and the choice open, so the error below
    // lists every account of the host.
    if (fits == 1) return only;
  }
  AccountResolutionError error{std::string(host), {}};
  for (const auto* a : candidates) error.candidates.push_back(a->username);
  return std::unexpected(std::move(error));
}

std::optional<std::string> get_git_credential(const std::string& repo_path, const std::string& host,
                                              const std::optional<std::string>& username,
                                              const std::optional<std::string>& path) {
  // git's credential input is one "key=value" per line, and a later "host=" wins: a line
  // break in a value taken from the remote's URL would ask for another host's secret.
  auto unsafe = [](std::string_view v) {
    // The explicit length 3 keeps the NUL in the set; without it the view would end before that
    // character.
    return v.find_first_of(std::string_view("\r\n\0", 3)) != v.npos;
  };
  if (unsafe(host) || (names_a_user(username) && unsafe(*username)) || (path && unsafe(*path)))
    return std::nullopt;
  core::process::Command cmd = core::git_runner::git_command();
  cmd.arg("-C").arg(repo_path).arg("credential").arg("fill");
  // Makes git fail instead of waiting for an answer at a terminal.
  cmd.set_env("GIT_TERMINAL_PROMPT", "0");
  std::string input = "protocol=https\nhost=" + host + "\n";
  if (names_a_user(username)) input += "username=" + *username + "\n";
  if (path && !path->empty()) input += "path=" + *path + ".git\n";
  // The blank line ends the request for git.
  input += "\n";
  auto outcome = core::process::run(cmd, input);
  if (!outcome.finished || !outcome.finished->success()) return std::nullopt;
  // A failed write alone is tolerated: git may succeed without having read all its input.
  if (outcome.failure && outcome.failure->stage != core::process::Failure::Stage::Write)
    return std::nullopt;
  const std::string out = core::text::lossy_utf8(outcome.finished->out);
  for (std::string_view line : util::lines(out, util::LineEnd::CrLf)) {
    if (!line.starts_with("password=")) continue;
    std::string token = core::text::trimmed(line.substr(9));
    if (!token.empty()) return token;
  }
  return std::nullopt;
}

Resolution resolve_remote_api(const HostingEnv& env, const std::string& repo_path) {
  auto facts = run_blocking(env.state, [&](AppState& state) {
    return state.with_session(repo_path,
                              [](core::session::RepoSession& s) -> core::Result<RepoFacts> {
                                auto remotes = core::remote::list_remotes(s.repo());
                                if (!remotes) return std::unexpected(remotes.error());
                                RepoFacts f{std::move(*remotes), std::nullopt};
                                // A failed identity lookup costs only the e-mail that could decide
                                // between accounts, so it does not fail the command.
                                if (auto id = core::identity::identity(s.repo()))
                                  f.identity = std::move(*id);
                                return f;
                              });
  });
  if (!facts) return std::unexpected(facts.error());
  if (facts->remotes.empty()) return std::nullopt;

  // The remote "origin" stands for the project; without one, the first listed remote does.
  const core::types::RemoteInfo* remote = &facts->remotes.front();
  for (const auto& r : facts->remotes)
    if (r.name == "origin") {
      remote = &r;
      break;
    }
  auto slug = core::identity::parse_remote_slug(remote->url);
  if (!slug) return std::nullopt;

  const settings::Settings saved = settings::load(env.config_dir);
  auto provider = resolve_host_provider(slug->host, saved.custom_hosts);
  if (!provider) return std::unexpected(provider.error());
  if (provider->kind == HostProvider::Kind::Unknown) return std::nullopt;

  std::optional<std::string> hint = remote->auth_username;
  if (!names_a_user(hint)) hint.reset();
  std::optional<std::string> email;
  if (facts->identity) email = facts->identity->email;

  auto account = find_matching_account(saved.accounts, slug->host, hint, email);
  if (!account) return std::unexpected(account.error().display());

  std::optional<std::string> token;
  // `a` points into `saved.accounts`, so `saved` must stay alive until the user name has been
  // copied below.
  if (const settings::Account* a = *account) {
    if (auto entry = credentials::vault_entry(a->host, a->username))
      if (auto secret = credentials::get_secret(*entry)) token = std::move(*secret);
  }
  if (!token) {
    // The saved account's name goes before the remote's hint: if the host's only account is "ann"
    // and the remote says "git", git is asked for ann's password.
    const std::optional<std::string> user = *account ? std::optional((*account)->username) : hint;
    token = get_git_credential(repo_path, slug->host, user, slug->path);
  }

  auto client = create_http_client(find_custom_host(slug->host, saved.custom_hosts));
  if (!client) return std::unexpected(client.error());
  // The slug's path is moved out here, so this must stay after the credential lookup that reads
  // it.
  return RemoteApi{std::move(*provider), std::move(slug->path), std::move(token),
                   std::move(*client)};
}

}  // namespace tessork::app::hosting
