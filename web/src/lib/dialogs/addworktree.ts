// The add-worktree dialog's rule for the new branch it may make.
import { branchNameProblem } from "../state/refs";

/** The first rule a new branch name breaks (on the trimmed name), or null; none for an empty name. */
export function newBranchNameError(raw: string, localBranches: readonly string[]): string | null {
  const name = raw.trim();
  if (name === "") return null;
  return branchNameProblem(name) ?? (localBranches.includes(name) ? "Branch already exists" : null);
}
