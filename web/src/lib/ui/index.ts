// The interface kit every view draws on.
export { default as Icon } from "./Icon.svelte";
export { default as Button } from "./Button.svelte";
export { default as CopyButton } from "./CopyButton.svelte";
export { default as DialogFrame } from "./DialogFrame.svelte";
export { default as PromptDialog } from "./PromptDialog.svelte";
export { ICONS, isIconName, type IconName } from "./icons";
export { placeMenu, menuPlacement, menuAnchor, type Placement, type MenuPoint, type MenuAnchor } from "./menu";
export { joinRepoPath, openRepoFile, revealRepoFile } from "./paths";
export { copyText } from "./clipboard";
export { remoteHost, providerForHost, providerForRemote, providerForRemotes, type Provider } from "./hosts";
export { initials, avatarColor } from "./avatar";
export { relativeTime, formatDateTime, CLOCK_INTERVAL_MS } from "./time";
export { foldTrackedRemotes, refBadgeTitle, type KeptRef, type RefLike } from "./refs";
export { promptValid, promptError, type PromptOptions } from "./prompt";
export { clock } from "./clock.svelte";
