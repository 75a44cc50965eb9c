// Opening a folder the user picks in the desktop's folder chooser.
import { openDialog } from "../../ipc/shell";

/** Asks for a folder and opens it; a cancelled chooser does nothing. */
export async function openRepositoryDialog(openRepository: (path: string) => unknown): Promise<void> {
  const picked = await openDialog({ title: "Open a git repository", directory: true });
  if (typeof picked === "string") await openRepository(picked);
}
