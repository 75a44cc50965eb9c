import { mount } from "svelte";
import App from "./App.svelte";
import { invoke, on, shellCall, transportKind } from "./lib/ipc/ipc";

const target = document.getElementById("app");
if (!target) throw new Error("the page has no #app element");

// Over the test transport the browser tests drive the backend through the page's own module.
if (transportKind === "http") {
  Object.assign(window, { __tessorkIpc: { invoke, shellCall, on } });
}

export default mount(App, { target });
