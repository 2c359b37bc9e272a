// What the stand-in Google does for the next sign-ins: which account agrees,
// or which error the consent page sends back. Kept as a file in the state
// folder so that tests can change it through the control route and a
// restarted gateway still knows it.
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { writePrivateJson, type StackPaths } from "../config.js";

export interface StandInBehaviour {
  email: string;
  // Null: the user-info reply has no name.
  name: string | null;
  // Empty: consent given; otherwise the `error` sent back to the redirect.
  consentError: string;
  // Leaves the refresh token out of the code exchange.
  withholdRefreshToken: boolean;
  // A slow Drive: the wait before a photo listing or a download answers.
  photoListingDelayMs: number;
  mediaDelayMs: number;
  // Folder listings answer 500, as Drive does on a backend error.
  failFolderListings: boolean;
}

export const defaultBehaviour: StandInBehaviour = {
  email: "mirvo.fotograf@example.com",
  name: "Mirvo Fotoğraf",
  consentError: "",
  withholdRefreshToken: false,
  photoListingDelayMs: 0,
  mediaDelayMs: 0,
  failFolderListings: false,
};

const file = (paths: StackPaths) => join(paths.state, "google-stand-in.json");

export function readBehaviour(paths: StackPaths): StandInBehaviour {
  if (!existsSync(file(paths))) return { ...defaultBehaviour };
  return { ...defaultBehaviour, ...(JSON.parse(readFileSync(file(paths), "utf8")) as Partial<StandInBehaviour>) };
}

export function writeBehaviour(paths: StackPaths, change: Partial<StandInBehaviour> | "reset"): StandInBehaviour {
  const next = change === "reset" ? { ...defaultBehaviour } : { ...readBehaviour(paths), ...change };
  writePrivateJson(file(paths), next, 0o644);
  return next;
}
