// The bisect bar's texts and rules, apart from the component that shows them.
import type { BisectDecision, BisectStatus } from "../ipc/types";

/** "~2 steps left (4 revisions)", or null when git gave no estimate. */
export function estimateText(status: Pick<BisectStatus, "stepsRemaining" | "commitsRemaining">): string | null {
  const steps = status.stepsRemaining;
  if (steps === null) return null;
  const revisions = status.commitsRemaining === null ? "" : `(${status.commitsRemaining} revisions)`;
  return `~${steps}${steps === 1 ? " step" : " steps"} left ${revisions}`;
}

/**
 * git's message after a mark without its own rough estimate ("(roughly 2 steps)"), which counts
 * the steps after the commit now checked out and so contradicts the bar's, which counts it too.
 */
export function withoutRoughEstimate(message: string): string {
  return message.replace(/ \(roughly \d+ steps?\)/g, "");
}

/**
 * Whether git has checked out a commit for testing, which it does once it knows a bad and a good
 * commit. Until then HEAD is only where the search started, and a mark may name any commit.
 */
export function testsACommit(status: Pick<BisectStatus, "badCommit" | "goodCommits">): boolean {
  return status.badCommit !== null && status.goodCommits.length > 0;
}

/** The script `bisect_run` gets, or null when there is nothing to run. */
export function scriptToRun(text: string): string | null {
  const script = text.trim();
  return script === "" ? null : script;
}

export const DEFAULT_SCRIPT = "npm test";
export const RUNNING_TEXT = "Running automated bisect script…\n";

export interface VerdictButton {
  decision: BisectDecision;
  label: string;
  title: string;
  icon: "check" | "close" | null;
  tone: "good" | "bad" | "skip";
}

export const VERDICTS: readonly VerdictButton[] = [
  { decision: "good", label: "Mark Good", title: "Mark current commit as Good (regression not present)", icon: "check", tone: "good" },
  { decision: "bad", label: "Mark Bad", title: "Mark current commit as Bad (regression reproduced)", icon: "close", tone: "bad" },
  { decision: "skip", label: "Skip", title: "Skip testing this commit (untestable / cannot build)", icon: null, tone: "skip" },
];
