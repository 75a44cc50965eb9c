// Handing the active repository to the desktop's applications: terminal, editor, file manager.
import { invoke } from "../ipc/ipc";

export type OutsideApp = "terminal" | "editor" | "cursor" | "fileManager";

/** The toolbar's names for each; the palette says "Open in Editor (VS Code)" for the editor. */
export const OUTSIDE_APP_LABELS: Record<OutsideApp, string> = {
  terminal: "Open in Terminal",
  editor: "Open in VS Code",
  cursor: "Open in Cursor",
  fileManager: "Open in File Explorer",
};

/** The editor command the settings name, or null (the backend's own default) when none is set. */
export function settingsEditor(settings: { editor?: string | null } | null | undefined): string | null {
  const editor = settings?.editor;
  return editor ? editor : null;
}

/** The command and arguments that open `path` in an application. */
export function outsideAppCall(app: OutsideApp, path: string, editor: string | null) {
  switch (app) {
    case "terminal":
      return { name: "open_in_terminal", args: { path } } as const;
    case "editor":
      return { name: "open_in_editor", args: { path, editor } } as const;
    case "cursor":
      return { name: "open_in_editor", args: { path, editor: "cursor" } } as const;
    case "fileManager":
      return { name: "open_in_file_manager", args: { path } } as const;
  }
}

/** Opens the path in the application; rejects with the backend's text (the caller shows it or not). */
export async function openOutside(app: OutsideApp, path: string, settings: { editor?: string | null } | null | undefined): Promise<void> {
  const call = outsideAppCall(app, path, settingsEditor(settings));
  if (call.name === "open_in_editor") await invoke(call.name, call.args);
  else await invoke(call.name, call.args);
}
