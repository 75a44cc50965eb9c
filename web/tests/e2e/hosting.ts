// The hosting service stand-in of the backend's tests (tests/hosting/fake_service.py) for the
// browser tests: HTTPS on 127.0.0.1 with a certificate made for the test, answers from a routes
// file it reads on every request, and every request it got recorded. `hosting.repo` makes a
// repository whose origin is a project on it, the way a user with a self-hosted server has it.
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, readFileSync, renameSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { expect, test as base } from "./fixtures";

export { expect };

export interface Route {
  method: string;
  /** With its query, as the request line has it. */
  path: string;
  status: number;
  headers?: Record<string, string>;
  body: string;
}

export interface Recorded {
  method: string;
  path: string;
  headers: [string, string][];
  body: string;
}

export interface FakeService {
  port: string;
  /** "https://127.0.0.1:" and the port. */
  origin: string;
  /** The certificate the service answers with, to be trusted as a custom root. */
  cert: string;
  setRoutes(routes: Route[]): void;
  /** Every request so far, oldest first. */
  requests(): Recorded[];
}

export interface HostedRepo {
  /** The working tree. */
  path: string;
  /** The bare repository git reaches for the project (fetches, pushes, pull-request refs). */
  bare: string;
  /** The origin as the repository names it, "https://127.0.0.1/" and the project. */
  remoteUrl: string;
  /** The provider's API root on the service, such as "/api/v3". */
  api: string;
  service: FakeService;
}

export interface HostedOptions {
  provider?: "github" | "gitlab";
  /** The project path, "owner/repo" by default. */
  project?: string;
  /** One commit per entry, as `git.repo` takes them. */
  commits?: Record<string, string>[];
  routes?: Route[];
  /** What git's credential helper answers for the service; none when null. */
  token?: string | null;
  /** Further settings saved with the custom host. */
  settings?: Record<string, unknown>;
}

/** A JSON answer. */
export function json(method: string, path: string, value: unknown, status = 200, headers: Record<string, string> = {}): Route {
  return { method, path, status, headers: { "Content-Type": "application/json", ...headers }, body: JSON.stringify(value) };
}

async function startService(dir: string, stops: (() => void)[]): Promise<FakeService> {
  mkdirSync(dir, { recursive: true });
  const cert = join(dir, "cert.pem");
  execFileSync(
    "openssl",
    [
      "req",
      "-x509",
      "-newkey",
      "ec",
      "-pkeyopt",
      "ec_paramgen_curve:prime256v1",
      "-nodes",
      "-keyout",
      join(dir, "key.pem"),
      "-out",
      cert,
      "-days",
      "2",
      "-subj",
      "/CN=127.0.0.1",
      "-addext",
      "subjectAltName=IP:127.0.0.1",
    ],
    { stdio: "ignore" },
  );
  // The service reads the routes on every request: a new list goes in whole, never half-written.
  const setRoutes = (routes: Route[]) => {
    writeFileSync(join(dir, "routes.json.tmp"), JSON.stringify(routes));
    renameSync(join(dir, "routes.json.tmp"), join(dir, "routes.json"));
  };
  setRoutes([]);
  const script = fileURLToPath(new URL("../../../tests/hosting/fake_service.py", import.meta.url));
  const child = spawn("python3", [script, cert, join(dir, "key.pem"), dir], { stdio: ["ignore", "pipe", "inherit"] });
  stops.push(() => child.kill());
  const port = await new Promise<string>((resolve, reject) => {
    child.once("exit", (code) => reject(new Error(`the hosting stand-in ended with ${code}`)));
    createInterface({ input: child.stdout! }).once("line", resolve);
  });
  const requests = (): Recorded[] => {
    let text: string;
    try {
      text = readFileSync(join(dir, "requests.jsonl"), "utf8");
    } catch {
      return [];
    }
    return text
      .trim()
      .split("\n")
      .filter(Boolean)
      .map((l) => JSON.parse(l) as Recorded);
  };
  return { port, origin: `https://127.0.0.1:${port}`, cert, setRoutes, requests };
}

export const test = base.extend<{ hosting: { service(): Promise<FakeService>; repo(name: string, options?: HostedOptions): Promise<HostedRepo> } }>({
  hosting: async ({ backend, git }, use) => {
    const stops: (() => void)[] = [];
    let count = 0;
    const service = () => startService(join(backend.root, `service-${++count}`), stops);
    // The settings go in before the page reads them at its start: open the page afterwards.
    const repo = async (name: string, options: HostedOptions = {}): Promise<HostedRepo> => {
      const provider = options.provider ?? "github";
      const project = options.project ?? "owner/repo";
      const svc = await service();
      svc.setRoutes(options.routes ?? []);
      const api = provider === "gitlab" ? "/api/v4" : "/api/v3";
      const saved = await backend.post("/invoke/save_settings", {
        settings: {
          autoOpenLast: false,
          ...options.settings,
          customHosts: [{ host: "127.0.0.1", provider, apiBaseUrl: svc.origin + api, caCertPath: svc.cert }],
        },
      });
      expect(saved.status).toBe(200);
      const path = git.repo(name, options.commits);
      // The test's git and the backend's git both find this project in the "hosted" folder.
      const bare = join(backend.root, "hosted", `${project}.git`);
      mkdirSync(join(bare, ".."), { recursive: true });
      execFileSync("git", ["clone", "-q", "--bare", path, bare], { env: git.env });
      const remoteUrl = `https://127.0.0.1/${project}.git`;
      git(path, ["remote", "add", "origin", remoteUrl]);
      git(path, ["fetch", "-q", "origin"]);
      git(path, ["branch", "-q", "--set-upstream-to", "origin/main", "main"]);
      const token = options.token === undefined ? "test-token" : options.token;
      if (token !== null) {
        git(path, ["config", "credential.useHttpPath", "true"]);
        git(path, ["config", "credential.helper", `!f() { test "$1" = get && printf 'username=u\\npassword=${token}\\n'; }; f`]);
      }
      return { path, bare, remoteUrl, api, service: svc };
    };
    await use({ service, repo });
    for (const stop of stops) stop();
  },
});
