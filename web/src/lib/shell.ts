// The shell facilities moved to ipc/shell.ts; this name stays for the modules that import it.
export * from "./ipc/shell";
