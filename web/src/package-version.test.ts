// The page's package states the program's version only because npm expects one; the program and
// the page take theirs from the top CMakeLists.txt, so a release that forgets these fails here.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { expect, it } from "vitest";
import { projectVersion } from "../tests/e2e/version";

const json = (name: string) => JSON.parse(readFileSync(fileURLToPath(new URL(`../${name}`, import.meta.url)), "utf8"));

it("package.json and its lock state the project's version", () => {
  const lock = json("package-lock.json");
  expect({ pkg: json("package.json").version, lock: lock.version, root: lock.packages[""].version }).toEqual({
    pkg: projectVersion,
    lock: projectVersion,
    root: projectVersion,
  });
});
