import { mount } from "svelte";
import App from "./App.svelte";
import { invoke, on, shellCall, transportKind } from "./lib/ipc/ipc";
import { errors } from "./lib/state/errors.svelte";
import { operations } from "./lib/state/operations.svelte";
import { settings } from "./lib/state/settings.svelte";
import { workspace } from "./lib/state/workspace.svelte";
import "./styles/index.css";

const target = document.getElementById("app");
if (!target) throw new Error("the page has no #app element");

// Over the test transport the browser tests drive the backend through the page's own module,
// and reach the page's state where no view of theirs exists yet.
if (transportKind === "http") {
  Object.assign(window, {
    __tessorkIpc: { invoke, shellCall, on },
    __tessorkState: { workspace, operations, settings, errors },
  });
}

export default mount(App, { target });
