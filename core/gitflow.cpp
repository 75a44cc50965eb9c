#include "core/gitflow.hpp"

#include <vector>

#include "core/git2.hpp"
#include "core/git_runner.hpp"
#include "core/index_lock.hpp"
#include "core/page_paths.hpp"
#include "core/text.hpp"

namespace tessork::core::gitflow {

namespace {

using types::GitFlowConfig;

bool local_branch_exists(git_repository* repo, const std::string& name) {
  git_reference* raw = nullptr;
  if (git_branch_lookup(&raw, repo, name.c_str(), GIT_BRANCH_LOCAL) < 0) return false;
  git_reference_free(raw);
  return true;
}

/// One key's value, or none when libgit2 does not give it.
std::optional<std::string> read_key(git_config* cfg, const char* key) {
  git2::Buf buf;
  if (git_config_get_string_buf(&buf.buf, cfg, key) < 0) return std::nullopt;
  return buf.str();
}

Result<git2::Config> open_config(git_repository* repo) {
  git_config* raw = nullptr;
  if (int rc = git_repository_config(&raw, repo); rc < 0) return git2::fail(rc);
  return git2::Config(raw);
}

/// A branch or tag name that git would read as an option is refused: these names reach git
/// as positional arguments of commands (checkout) that take no end-of-options marker.
Result<void> not_an_option(const std::string& name) {
  if (name.starts_with("-"))
    return std::unexpected(
        Error::message(text::cat("Invalid branch name '", text::excerpt(name), "'")));
  return {};
}

/// The production branch must be a local branch as it stands; a missing development branch is
/// made from it later, so its name must be one git takes for a new branch and name nothing else
/// (a tag, a remote branch, a commit) that a later checkout could take instead.
Result<void> local_branches(git_repository* repo, const GitFlowConfig& c, bool develop_may_be_new) {
  if (!local_branch_exists(repo, c.master_branch))
    return std::unexpected(Error::message(text::cat(
        "Production branch '", text::excerpt(c.master_branch), "' is not a local branch")));
  if (local_branch_exists(repo, c.develop_branch)) return {};
  const auto refused = [&] {
    return std::unexpected(Error::message(text::cat(
        "Development branch '", text::excerpt(c.develop_branch), "' is not a local branch")));
  };
  if (!develop_may_be_new) return refused();
  int valid = 0;
  if (git_branch_name_is_valid(&valid, c.develop_branch.c_str()) < 0 || !valid) return refused();
  git_object* other = nullptr;
  if (git_revparse_single(&other, repo, c.develop_branch.c_str()) == 0) {
    git_object_free(other);
    return refused();
  }
  git_error_clear();
  return {};
}

struct Kind {
  std::string prefix;
  std::string base;  ///< where a start branches from
  bool tagged = false;
  const char* default_tag_message = "";
};

Result<Kind> kind_of(const GitFlowConfig& c, std::string_view kind) {
  if (kind == "feature") return Kind{c.feature_prefix, c.develop_branch};
  if (kind == "release") return Kind{c.release_prefix, c.develop_branch, true, "Release {}"};
  if (kind == "hotfix") return Kind{c.hotfix_prefix, c.master_branch, true, "Hotfix {}"};
  return std::unexpected(Error::message(text::cat("Unknown Git Flow kind: ", text::excerpt(kind))));
}

/// The name without blanks and without the kind's prefix when it was given with it.
Result<std::string> bare_name(std::string_view name, const std::string& prefix) {
  std::string_view n = text::trim(name);
  if (!prefix.empty() && n.starts_with(prefix)) n = text::trim(n.substr(prefix.size()));
  if (n.empty()) return std::unexpected(Error::message("Branch name cannot be empty"));
  return std::string(n);
}

/// What start and finish share: the settings, the working directory, the kind and the names.
struct Work {
  GitFlowConfig config;
  std::string dir;
  Kind kind;
  std::string name;    ///< without the prefix
  std::string branch;  ///< prefix + name
  /// What git runs with while the index lock is held for the whole start or finish.
  std::vector<git_runner::EnvPair> env;
};

Result<Work> prepare(git_repository* repo, std::string_view kind, std::string_view name) {
  auto config = gitflow_config(repo);
  if (!config) return std::unexpected(config.error());
  auto dir = page_paths::workdir_of(repo);
  if (!dir) return std::unexpected(dir.error());
  auto k = kind_of(*config, kind);
  if (!k) return std::unexpected(k.error());
  auto bare = bare_name(name, k->prefix);
  if (!bare) return std::unexpected(bare.error());
  Work w{std::move(*config), std::move(*dir), std::move(*k), std::move(*bare), {}};
  w.branch = w.kind.prefix + w.name;
  for (const std::string* n : {&w.branch, &w.config.master_branch, &w.config.develop_branch})
    if (auto ok = not_an_option(*n); !ok) return std::unexpected(ok.error());
  return w;
}

Result<void> git(const Work& w, std::vector<std::string> args) {
  auto out = git_runner::git_with_env(w.dir, args, w.env);
  if (!out) return std::unexpected(out.error());
  return {};
}

/// Switches to a local branch: never a path, a tag or a remote branch of that name.
Result<void> switch_to(const Work& w, const std::string& branch) {
  return git(w, {"switch", "--no-guess", "--end-of-options", branch});
}

Result<void> merge_into(const Work& w, const std::string& target) {
  if (auto r = switch_to(w, target); !r) return r;
  return git(
      w, {"merge", "--no-ff", "--no-edit", "-m",
          text::cat("Merge branch '", w.branch, "' into ", target), "--end-of-options", w.branch});
}

std::string fill(std::string_view pattern, std::string_view value) {
  std::string out(pattern);
  if (auto at = out.find("{}"); at != out.npos) out.replace(at, 2, value);
  return out;
}

}  // namespace

Result<GitFlowConfig> gitflow_config(git_repository* repo) {
  auto cfg = open_config(repo);
  if (!cfg) return std::unexpected(cfg.error());
  GitFlowConfig c;
  const std::string master_default = local_branch_exists(repo, "main") ? "main" : "master";
  auto master = read_key(cfg->get(), "gitflow.branch.master");
  auto develop = read_key(cfg->get(), "gitflow.branch.develop");
  c.master_branch = master.value_or(master_default);
  c.develop_branch = develop.value_or("develop");
  c.feature_prefix = read_key(cfg->get(), "gitflow.prefix.feature").value_or("feature/");
  c.release_prefix = read_key(cfg->get(), "gitflow.prefix.release").value_or("release/");
  c.hotfix_prefix = read_key(cfg->get(), "gitflow.prefix.hotfix").value_or("hotfix/");
  c.version_tag_prefix = read_key(cfg->get(), "gitflow.prefix.versiontag").value_or("v");
  c.initialized = master || develop || local_branch_exists(repo, c.develop_branch);
  return c;
}

Result<void> gitflow_init(git_repository* repo, const GitFlowConfig& config) {
  // Both branches reach git as checkout arguments later: refuse what git would take for an
  // option before anything is written.
  for (const std::string* n : {&config.master_branch, &config.develop_branch})
    if (auto ok = not_an_option(*n); !ok) return std::unexpected(ok.error());
  if (auto ok = local_branches(repo, config, true); !ok) return ok;
  auto cfg = open_config(repo);
  if (!cfg) return std::unexpected(cfg.error());
  const std::pair<const char*, const std::string*> keys[] = {
      {"gitflow.branch.master", &config.master_branch},
      {"gitflow.branch.develop", &config.develop_branch},
      {"gitflow.prefix.feature", &config.feature_prefix},
      {"gitflow.prefix.release", &config.release_prefix},
      {"gitflow.prefix.hotfix", &config.hotfix_prefix},
      {"gitflow.prefix.versiontag", &config.version_tag_prefix},
  };
  for (const auto& [key, value] : keys)
    if (int rc = git_config_set_string(cfg->get(), key, value->c_str()); rc < 0)
      return git2::fail(rc);
  if (local_branch_exists(repo, config.develop_branch)) return {};

  git_reference* raw = nullptr;
  if (git_branch_lookup(&raw, repo, config.master_branch.c_str(), GIT_BRANCH_LOCAL) < 0)
    return std::unexpected(
        Error::message(text::cat("Production branch '", config.master_branch,
                                 "' not found to branch '", config.develop_branch, "' from")));
  git2::Reference production(raw);
  git_object* peeled = nullptr;
  if (int rc = git_reference_peel(&peeled, production.get(), GIT_OBJECT_COMMIT); rc < 0)
    return git2::fail(rc);
  git2::Object tip(peeled);
  git_reference* made = nullptr;
  if (int rc = git_branch_create(&made, repo, config.develop_branch.c_str(),
                                 reinterpret_cast<git_commit*>(tip.get()), 0);
      rc < 0)
    return git2::fail(rc);
  git_reference_free(made);
  return {};
}

Result<std::string> gitflow_start(git_repository* repo, std::string_view kind,
                                  std::string_view name) {
  auto w = prepare(repo, kind, name);
  if (!w) return std::unexpected(w.error());
  if (!local_branch_exists(repo, w->kind.base)) {
    if (w->kind.base != w->config.develop_branch)
      return std::unexpected(
          Error::message(text::cat("Base branch '", w->kind.base, "' not found")));
    if (auto init = gitflow_init(repo, w->config); !init) return std::unexpected(init.error());
  }
  // The base by its full name: a tag of the same name would otherwise be taken first.
  return index_lock::with_git(
      repo, [&](const std::vector<git_runner::EnvPair>& env) -> Result<std::string> {
        w->env = env;
        if (auto r = git(*w, {"checkout", "-b", w->branch, "refs/heads/" + w->kind.base}); !r)
          return std::unexpected(r.error());
        return w->branch;
      });
}

Result<void> gitflow_finish(git_repository* repo, std::string_view kind, std::string_view name,
                            const std::optional<std::string>& tag_message, bool keep_branch) {
  auto w = prepare(repo, kind, name);
  if (!w) return std::unexpected(w.error());
  if (!local_branch_exists(repo, w->branch))
    return std::unexpected(
        Error::message(text::cat("Branch '", text::excerpt(w->branch), "' does not exist")));
  const std::string& develop = w->config.develop_branch;
  const std::string& production = w->config.master_branch;
  // Settings written by hand may name a file, a tag or a remote branch: nothing is merged,
  // tagged or checked out unless both name local branches. A hotfix may finish without a
  // development branch.
  if (w->kind.tagged && !local_branch_exists(repo, production))
    return std::unexpected(Error::message(
        text::cat("Production branch '", text::excerpt(production), "' is not a local branch")));
  if ((!w->kind.tagged || kind == "release") && !local_branch_exists(repo, develop))
    return std::unexpected(Error::message(
        text::cat("Development branch '", text::excerpt(develop), "' is not a local branch")));

  // The merges, the tag and the deletion are one change to every other git program: none
  // of them finds the index lock taken between two steps and stops the finish half-way.
  return index_lock::with_git(
      repo, [&](const std::vector<git_runner::EnvPair>& env) -> Result<void> {
        w->env = env;
        if (!w->kind.tagged) {
          if (auto r = merge_into(*w, develop); !r) return r;
        } else {
          if (auto r = merge_into(*w, production); !r) return r;
          const std::string tag = w->config.version_tag_prefix + w->name;
          const std::string message =
              tag_message ? *tag_message : fill(w->kind.default_tag_message, tag);
          if (auto r = git(*w, {"tag", "-a", "-m", message, "--end-of-options", tag}); !r) return r;
          if (kind == "release" || local_branch_exists(repo, develop))
            if (auto r = merge_into(*w, develop); !r) return r;
        }
        if (keep_branch) return {};
        return git(*w, {"branch", "-d", "--end-of-options", w->branch});
      });
}

}  // namespace tessork::core::gitflow
