// The shell facilities the page may use, typed.
import { shellCall } from "./ipc";

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface AppVersion {
  name: string;
  version: string;
  identifier: string;
}

export const appVersion = () => shellCall<AppVersion>("app_version");
export const setTitle = (title: string) => shellCall<null>("set_title", { title });
export const setZoom = (factor: number) => shellCall<null>("set_zoom", { factor });

/// A folder or file picked by the user; null when the dialog was cancelled.
export function openDialog(options: {
  title?: string;
  directory?: boolean;
  multiple?: boolean;
  defaultPath?: string;
  filters?: DialogFilter[];
}): Promise<string | string[] | null> {
  return shellCall("dialog_open", options);
}

export function saveDialog(options: { title?: string; defaultPath?: string; filters?: DialogFilter[] }): Promise<string | null> {
  return shellCall("dialog_save", options);
}

export const openUrl = (url: string) => shellCall<null>("open_url", { url });
export const openPath = (path: string) => shellCall<null>("open_path", { path });
export const revealItem = (path: string) => shellCall<null>("reveal_item", { path });

/** A newer release the build's update channel describes. */
export interface UpdateRelease {
  version: string;
  date: string | null;
  body: string | null;
}

/// The update check: the newer release, or null when this version is the latest.
export const checkForUpdate = () => shellCall<UpdateRelease | null>("updater_check");

/// Downloads, checks and installs the release the last check found; its progress arrives as
/// "update-progress" events. Resolves once the new version is in place.
export const downloadAndInstallUpdate = () => shellCall<null>("updater_download_and_install");
