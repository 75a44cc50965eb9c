// The page's one road to the backend: commands typed by their names, shell facilities, events.
import type { ArgsParam, CommandName, CommandResult } from "./commands";
import { EventHub, type EventMap, type EventName, type Unsubscribe } from "./events";
import { pickTransport } from "./transport";

const transport = pickTransport();
const hub = new EventHub();
let listening = false;

/// Which transport the page runs on.
export const transportKind = transport.kind;

/// Calls a backend command; resolves with its JSON result, rejects with its error text.
export function invoke<K extends CommandName>(name: K, ...args: ArgsParam<K>): Promise<CommandResult<K>> {
  return transport.invoke(name, (args[0] ?? {}) as Record<string, unknown>) as Promise<CommandResult<K>>;
}

/// Calls one of the shell facilities the page may use (dialogs, opener, window).
export function shellCall<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  return transport.shell(name, args) as Promise<T>;
}

/// Listens to a backend event; the returned function stops this listener.
export function on<E extends EventName>(event: E, handler: (payload: EventMap[E]) => void): Unsubscribe {
  if (!listening) {
    listening = true;
    transport.listen(hub);
  }
  return hub.on(event, handler);
}

export { errorText } from "./errors";
