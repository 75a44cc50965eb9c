// The remotes dialog's rules: which web service a remote's URL points at, which remotes a filter
// shows, what a connection test and each action say, and which commands saving an edit takes.
import type { IconName } from "../ui/icons";
import type { RemoteConnectionTest, RemoteInfo } from "../ipc/types";
import { counted } from "../state/plural";

export interface WebProvider {
  name: string;
  icon: IconName;
  web: string | null;
}

const PUBLIC: readonly { host: string; name: string; icon: IconName }[] = [
  { host: "github.com", name: "GitHub", icon: "github" },
  { host: "gitlab.com", name: "GitLab", icon: "gitlab" },
  { host: "bitbucket.org", name: "Bitbucket", icon: "globe" },
];
const AZURE_HOSTS = ["dev.azure.com", "visualstudio.com"];

const SCP_LIKE = /^(?:[\w-]+@)?([^:]+):(.*)$/;

function stripGit(path: string): string {
  return path.endsWith(".git") ? path.slice(0, -4) : path;
}

function hostAndPath(url: string): { host: string; path: string } {
  const scp = /^(https?|ssh):\/\//i.test(url) ? null : SCP_LIKE.exec(url);
  if (scp) return { host: scp[1].toLowerCase(), path: stripGit(scp[2]) };
  try {
    const parsed = new URL(url);
    return { host: parsed.hostname.toLowerCase(), path: stripGit(parsed.pathname.replace(/^\//, "")) };
  } catch {
    return { host: "", path: "" };
  }
}

export function webProvider(rawUrl: string): WebProvider {
  const url = rawUrl.trim();
  if (url === "") return { name: "Git", icon: "globe", web: null };
  const { host, path } = hostAndPath(url);
  for (const p of PUBLIC) {
    if (host.includes(p.host)) return { name: p.name, icon: p.icon, web: path ? `https://${p.host}/${path}` : null };
  }
  const own = url.startsWith("http") ? stripGit(url) : null;
  if (AZURE_HOSTS.some((h) => host.includes(h))) return { name: "Azure DevOps", icon: "globe", web: own };
  return { name: "Git", icon: "globe", web: own };
}

/** The names the add form offers, in their order. */
export const SUGGESTED_NAMES = ["origin", "upstream", "backup"] as const;

/** The suggested names that no remote has yet: a taken one would only be refused. */
export function freeSuggestions(remotes: readonly RemoteInfo[]): string[] {
  const taken = new Set(remotes.map((r) => r.name));
  return SUGGESTED_NAMES.filter((n) => !taken.has(n));
}

export function filterRemotes(remotes: readonly RemoteInfo[], filter: string): RemoteInfo[] {
  const needle = filter.toLowerCase();
  if (needle === "") return [...remotes];
  return remotes.filter((r) => [r.name, r.url, r.pushUrl ?? ""].some((f) => f.toLowerCase().includes(needle)));
}

/** A test whose call failed is shown as a failed test with the error as its message. */
export function failedTest(message: string): RemoteConnectionTest {
  return { ok: false, message, headCount: 0, defaultBranch: null };
}

/** The card's result line after "Reachability verified.". */
export function cardHeadsText(count: number): string {
  return `${counted(count, "remote branch", "remote branches")}.`;
}

export function editTestText(t: RemoteConnectionTest): string {
  if (!t.ok) return t.message;
  return `Connection verified reachable! ${counted(t.headCount, "branch", "branches")} found. ${t.defaultBranch ? `(default: ${t.defaultBranch})` : ""}`.trim();
}

export function addTestText(t: RemoteConnectionTest): string {
  if (!t.ok) return t.message;
  return `Verified reachable! ${counted(t.headCount, "branch", "branches")} found. ${t.defaultBranch ? `(default: ${t.defaultBranch})` : ""}`.trim();
}

export type RemoteNotice = "fetched" | "pruned" | "fetched-all" | "saved" | "added" | "removed";

export function noticeText(kind: RemoteNotice, name: string, output = ""): string {
  const tail = output.slice(0, 80);
  switch (kind) {
    case "fetched":
      return `Fetched remote '${name}'. ${tail}`;
    case "pruned":
      return `Pruned remote '${name}'. ${tail}`;
    case "fetched-all":
      return `Fetched all remotes. ${tail}`;
    case "saved":
      return `Saved changes for remote '${name}'`;
    case "added":
      return `Added remote '${name}'`;
    case "removed":
      return `Removed remote '${name}'`;
  }
}

export interface EditForm {
  name: string;
  url: string;
  distinct: boolean;
  pushUrl: string;
}

export function editFormOf(remote: RemoteInfo): EditForm {
  return {
    name: remote.name,
    url: remote.url,
    distinct: remote.pushUrl !== null && remote.pushUrl !== remote.url,
    pushUrl: remote.pushUrl ?? "",
  };
}

export type SaveStep =
  | { command: "rename_remote"; args: { oldName: string; newName: string } }
  | { command: "set_remote_url"; args: { name: string; url: string } }
  | { command: "set_remote_push_url"; args: { name: string; pushUrl: string | null } };

/** The commands saving an edit takes, in order; null when the name or the URL is blank. */
export function saveSteps(remote: RemoteInfo, form: EditForm): SaveStep[] | null {
  const name = form.name.trim();
  const url = form.url.trim();
  if (name === "" || url === "") return null;
  const steps: SaveStep[] = [];
  if (name !== remote.name) steps.push({ command: "rename_remote", args: { oldName: remote.name, newName: name } });
  if (url !== remote.url) steps.push({ command: "set_remote_url", args: { name, url } });
  const push = form.distinct && form.pushUrl.trim() !== "" ? form.pushUrl.trim() : null;
  if (push !== (remote.pushUrl ?? null)) steps.push({ command: "set_remote_push_url", args: { name, pushUrl: push } });
  return steps;
}

export function removeQuestionText(name: string): string {
  return `Remove remote '${name}' and its remote-tracking branches?`;
}
