// The program's version as the build takes it: the project() line of the top CMakeLists.txt,
// the one place it is written. The specs compare what the page shows with it.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

const cmake = readFileSync(fileURLToPath(new URL("../../../CMakeLists.txt", import.meta.url)), "utf8");
const found = /^project\(tessork VERSION (\d+\.\d+\.\d+)/m.exec(cmake);
if (!found) throw new Error("the top CMakeLists.txt's project() line names no version");
export const projectVersion = found[1];
