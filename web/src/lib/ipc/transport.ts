// The two roads to the backend: inside the application window the WebKit bridge, in a plain
// browser (tests) the HTTP and WebSocket test transport of the same backend.
import { openEnvelope, openHttpAnswer } from "./envelope";
import type { EventHub } from "./events";

interface MessageHandler {
  postMessage(message: unknown): Promise<unknown>;
}

interface WebKitWindow {
  webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
}

/// The name of the window event the shell raises for each backend event.
export const BRIDGE_EVENT = "tessork:event";

export interface Transport {
  readonly kind: "webkit" | "http";
  invoke(name: string, args: Record<string, unknown>): Promise<unknown>;
  shell(name: string, args: Record<string, unknown>): Promise<unknown>;
  listen(hub: EventHub): void;
}

function webkitTransport(handlers: Record<string, MessageHandler | undefined>): Transport {
  return {
    kind: "webkit",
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
  };
}

async function post(url: string, args: Record<string, unknown>): Promise<unknown> {
  const res = await fetch(url, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(args),
  });
  return openHttpAnswer(res.status, await res.text());
}

const httpTransport: Transport = {
  kind: "http",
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

/// The bridge when the page runs in the application window, else the test transport.
export function pickTransport(): Transport {
  const handlers = (globalThis as unknown as WebKitWindow).webkit?.messageHandlers;
  return handlers?.tessork ? webkitTransport(handlers) : httpTransport;
}
