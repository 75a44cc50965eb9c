import { mount } from "svelte";
import App from "./App.svelte";
import { invoke, on, shellCall, transportKind } from "./lib/ipc/ipc";
import { errors } from "./lib/state/errors.svelte";
import { operations } from "./lib/state/operations.svelte";
import { settings } from "./lib/state/settings.svelte";
import { pullRequests } from "./lib/state/pullrequests.svelte";
import { repository } from "./lib/state/repository.svelte";
import { selection } from "./lib/state/selection.svelte";
import { tabs } from "./lib/state/tabs.svelte";
import { followColourScheme } from "./styles/scheme";
import { markFirstRows } from "./launchmarks";
import "./styles/index.css";

followColourScheme();
markFirstRows(document);

const target = document.getElementById("app");
if (!target) throw new Error("the page has no #app element");

// Over the test transport the browser tests drive the backend through the page's own module,
// and reach the page's state where no view of theirs exists yet.
if (transportKind === "http") {
  Object.assign(window, {
    __tessorkIpc: { invoke, shellCall, on },
    __tessorkState: { tabs, repository, selection, pullRequests, operations, settings, errors },
  });
}

export default mount(App, { target });
