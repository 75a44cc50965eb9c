// The open dialogs, newest last. `await dialogs.open(Component, props)` shows a modal dialog and
// resolves with what the dialog hands to its `onclose`; `DialogHost` draws them.
import type { Component } from "svelte";
import PromptDialog from "../ui/PromptDialog.svelte";
import LazyDialog from "./LazyDialog.svelte";
import type { PromptOptions } from "../ui/prompt";

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type AnyClose = (result?: any) => void;
type ResultOf<P extends { onclose: AnyClose }> = Parameters<P["onclose"]>[0];

export interface OpenDialog {
  id: number;
  component: Component<Record<string, unknown>>;
  props: Record<string, unknown>;
}

class Dialogs {
  #open = $state.raw<OpenDialog[]>([]);
  #nextId = 1;

  get shown(): readonly OpenDialog[] {
    return this.#open;
  }

  /** Whether any dialog is shown, for window-level keys that stand back meanwhile. */
  get anyOpen(): boolean {
    return this.#open.length > 0;
  }

  open<P extends { onclose: AnyClose }>(component: Component<P>, props: Omit<P, "onclose">): Promise<ResultOf<P> | undefined> {
    return new Promise((resolve) => {
      const id = this.#nextId++;
      const onclose = (result?: ResultOf<P>) => {
        if (!this.#open.some((d) => d.id === id)) return;
        this.#open = this.#open.filter((d) => d.id !== id);
        resolve(result);
      };
      // Getters stay getters, so a dialog can be handed values that follow the App's state.
      const live = Object.defineProperties({}, Object.getOwnPropertyDescriptors(props)) as Record<string, unknown>;
      live.onclose = onclose;
      const entry: OpenDialog = {
        id,
        component: component as unknown as Component<Record<string, unknown>>,
        props: live,
      };
      this.#open = [...this.#open, entry];
    });
  }

  /** Closes the newest dialog of this component, as its own close would (it resolves with nothing). */
  close(component: Component<never>): void {
    const found = [...this.#open].reverse().find((d) => d.component === (component as unknown as Component<Record<string, unknown>>));
    (found?.props.onclose as AnyClose | undefined)?.();
  }

  /** Asks for one text; resolves with the trimmed text, or null when the user backed out. */
  prompt(options: PromptOptions): Promise<string | null> {
    return new Promise((resolve) => {
      const id = this.#nextId++;
      const finish = (value: string | null) => {
        if (!this.#open.some((d) => d.id === id)) return;
        this.#open = this.#open.filter((d) => d.id !== id);
        resolve(value);
      };
      const props = { ...options, onconfirm: (value: string) => finish(value), onclose: () => finish(null) };
      this.#open = [...this.#open, { id, component: PromptDialog as unknown as Component<Record<string, unknown>>, props }];
    });
  }

  /** Drops every dialog without resolving them (tests, page reset). */
  reset(): void {
    this.#open = [];
  }
}

export const dialogs = new Dialogs();

type AnyComponent = Component<Record<string, unknown>>;

/**
 * A dialog whose code is a chunk of its own, fetched the first time it opens, so that the first
 * script holds only what the welcome screen uses. What it returns stands for the dialog at once:
 * it opens through `dialogs`, compares by identity and closes like the dialog itself, and draws the
 * dialog as soon as the chunk is in. A chunk that failed to load is asked for again the next time.
 */
export function lazyComponent<C>(load: () => Promise<{ default: C }>): C {
  let loaded: AnyComponent | null = null;
  let chunk: Promise<AnyComponent> | null = null;
  const fetchChunk = () =>
    (chunk ??= load().then(
      (module) => (loaded = module.default as unknown as AnyComponent),
      (error: unknown) => {
        chunk = null;
        throw error;
      },
    ));
  const drawWhenIn = LazyDialog as unknown as (anchor: never, props: Record<string, unknown>) => unknown;
  const standIn = (anchor: never, props: Record<string, unknown>) => (loaded ? loaded(anchor, props) : drawWhenIn(anchor, { load: fetchChunk, props }));
  return standIn as unknown as C;
}
