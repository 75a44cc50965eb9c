// The one way to show the settings: menus, buttons and palette entries call `openSettings`.
import { settings } from "../../state/settings.svelte";
import type { SettingsTab } from "../../state/settingsform";
import { dialogs, lazyComponent } from "../dialogs.svelte";

export type { SettingsTab };

const SettingsDialog = lazyComponent(() => import("./SettingsDialog.svelte"));

/** Shows the settings at a page. Nothing happens before the settings were read, and while they are
 * shown already the page stays as it is. */
export function openSettings(tab: SettingsTab = "general"): void {
  if (!settings.loaded || dialogs.shown.some((d) => d.component === SettingsDialog)) return;
  void dialogs.open(SettingsDialog, { initialTab: tab });
}
