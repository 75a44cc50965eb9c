// Read by the highlighter's core when it loads: never scan or rewrite the document on its own.
(globalThis as unknown as { Prism?: object }).Prism = { manual: true, disableWorkerMessageHandler: true };
export {};
