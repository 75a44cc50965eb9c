// The page's one road to the backend: inside the application window the WebKit bridge, in a
// plain browser (tests) the HTTP and WebSocket test transport of the same backend.
import { openEnvelope, openHttpAnswer } from "./envelope";
import { EventHub, type EventMap, type EventName, type Unsubscribe } from "./events";

interface MessageHandler {
  postMessage(message: unknown): Promise<unknown>;
}

interface WebKitWindow {
  webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
}

/// The name of the window event the shell raises for each backend event.
export const BRIDGE_EVENT = "tessork:event";

interface Transport {
  invoke(name: string, args: Record<string, unknown>): Promise<unknown>;
  shell(name: string, args: Record<string, unknown>): Promise<unknown>;
  listen(hub: EventHub): void;
}

function webkitHandlers(): Record<string, MessageHandler | undefined> | undefined {
  return (globalThis as unknown as WebKitWindow).webkit?.messageHandlers;
}

const webkitTransport = (handlers: Record<string, MessageHandler | undefined>): Transport => ({
  async invoke(name, args) {
    return openEnvelope(await handlers.tessork!.postMessage({ cmd: name, args }));
  },
  async shell(name, args) {
    return openEnvelope(await handlers.tessorkShell!.postMessage({ name, args }));
  },
  listen(hub) {
    window.addEventListener(BRIDGE_EVENT, (e) => {
      const detail = (e as CustomEvent<{ event: unknown; payload: unknown }>).detail;
      if (detail) hub.deliver(detail.event, detail.payload);
    });
  },
});

async function post(url: string, args: Record<string, unknown>): Promise<unknown> {
  const res = await fetch(url, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(args),
  });
  return openHttpAnswer(res.status, await res.text());
}

const httpTransport: Transport = {
  invoke: (name, args) => post(`/invoke/${encodeURIComponent(name)}`, args),
  shell: (name, args) => post(`/shell/${encodeURIComponent(name)}`, args),
  listen(hub) {
    const connect = () => {
      const scheme = location.protocol === "https:" ? "wss:" : "ws:";
      const socket = new WebSocket(`${scheme}//${location.host}/events`);
      socket.onmessage = (m) => {
        try {
          const data = JSON.parse(String(m.data)) as { event: unknown; payload: unknown };
          hub.deliver(data.event, data.payload);
        } catch (error) {
          console.error("malformed event", error);
        }
      };
      socket.onclose = () => setTimeout(connect, 1000);
    };
    connect();
  },
};

const handlers = webkitHandlers();
const transport: Transport = handlers?.tessork ? webkitTransport(handlers) : httpTransport;
const hub = new EventHub();
let listening = false;

/// Which transport the page runs on.
export const transportKind: "webkit" | "http" = handlers?.tessork ? "webkit" : "http";

/// Calls a backend command; resolves with its JSON result, rejects with its error text.
export function invoke<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  return transport.invoke(name, args) as Promise<T>;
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
