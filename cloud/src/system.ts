// Running commands with the rights they need.
import { execFileSync } from "node:child_process";

export const isRoot = () => process.getuid?.() === 0;

// The prefix that runs a command as root: none when we are root, sudo when it
// works without a password prompt, or null when neither is possible.
export function asRootCommand(): string[] | null {
  if (isRoot()) return [];
  try {
    execFileSync("sudo", ["-n", "true"], { stdio: "ignore" });
    return ["sudo", "-n"];
  } catch {
    return null;
  }
}

// The prefix that runs a command as the unprivileged database user when we
// are root (PostgreSQL refuses to run as root).
export function asPostgresUser(): string[] {
  return isRoot() ? ["runuser", "-u", "postgres", "--"] : [];
}
