// The git-flow dialog's rules: branch previews, the kind a checked-out branch belongs to, and
// the settings form's values with their defaults.
import type { GitFlowConfig, GitFlowKind } from "../ipc/types";

export type GitFlowAction = "init" | "start" | "finish";
export const KINDS: readonly GitFlowKind[] = ["feature", "release", "hotfix"];
export const KIND_WORD: Record<GitFlowKind, string> = { feature: "Feature", release: "Release", hotfix: "Hotfix" };

/** The six texts of the settings form, in the order of the form. */
export type FlowFields = Omit<GitFlowConfig, "initialized">;
export const FIELD_DEFAULTS: FlowFields = {
  masterBranch: "main",
  developBranch: "develop",
  featurePrefix: "feature/",
  releasePrefix: "release/",
  hotfixPrefix: "hotfix/",
  versionTagPrefix: "v",
};
const FIELD_KEYS = Object.keys(FIELD_DEFAULTS) as (keyof FlowFields)[];

export function prefixOf(config: GitFlowConfig, kind: GitFlowKind): string {
  return kind === "feature" ? config.featurePrefix : kind === "release" ? config.releasePrefix : config.hotfixPrefix;
}

/** "Creates:" — the branch a start would make; empty without a configuration or a name. */
export function branchPreview(config: GitFlowConfig | null, kind: GitFlowKind, name: string): string {
  const n = name.trim();
  if (!config || n === "") return "";
  return prefixOf(config, kind) + n;
}

/** The kind and name of a checked-out work branch, by the first prefix it starts with. */
export function kindOfBranch(config: GitFlowConfig, branch: string): { kind: GitFlowKind; name: string } | null {
  for (const kind of KINDS) {
    const prefix = prefixOf(config, kind);
    if (prefix !== "" && branch.startsWith(prefix)) return { kind, name: branch.slice(prefix.length) };
  }
  return null;
}

/** The settings form filled from a configuration: each empty value shows its default. */
export function fieldsFrom(config: GitFlowConfig): FlowFields {
  const out = { ...FIELD_DEFAULTS };
  for (const k of FIELD_KEYS) if (config[k] !== "") out[k] = config[k];
  return out;
}

/** What `gitflow_init` is sent: the form trimmed, blanks taking their defaults. */
export function configToSave(fields: FlowFields): GitFlowConfig {
  const out: GitFlowConfig = { initialized: true, ...FIELD_DEFAULTS };
  for (const k of FIELD_KEYS) {
    const v = fields[k].trim();
    if (v !== "") out[k] = v;
  }
  return out;
}

export function startDescription(kind: GitFlowKind, config: GitFlowConfig | null): { before: string; branch: string; after: string } {
  const develop = config?.developBranch ?? "develop";
  const production = config?.masterBranch ?? "main";
  if (kind === "feature") return { before: "Starts a new feature branch branching off ", branch: develop, after: "." };
  if (kind === "release") return { before: "Starts a release preparation branch off ", branch: develop, after: "." };
  return { before: "Starts a critical fix branch off production ", branch: production, after: "." };
}

export function startPlaceholder(kind: GitFlowKind): string {
  return kind === "feature" ? "user-authentication" : kind === "release" ? "1.2.0" : "1.1.1-security";
}

export function tagPlaceholder(name: string): string {
  return "Release " + (name === "" ? "version" : name);
}

/** The tag message sent: trimmed, none when empty. */
export function tagMessageToSend(message: string): string | null {
  const t = message.trim();
  return t === "" ? null : t;
}

/** The activity log's title of each git-flow step (the steps run several git commands each). */
export function flowLogTitle(step: { action: "init" } | { action: "start" | "finish"; kind: GitFlowKind; name: string }): string {
  if (step.action === "init") return "Git Flow: initialize";
  return `Git Flow: ${step.action} ${step.kind} '${step.name}'`;
}
