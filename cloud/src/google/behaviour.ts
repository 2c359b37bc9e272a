// What the stand-in Google does for the next sign-ins: which account agrees,
// or which error the consent page sends back. Kept as a file in the state
// folder so that tests can change it through the control route and a
// restarted gateway still knows it.
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { writePrivateJson, type StackPaths } from "../config.js";

// Why Drive refuses a request, as its error.errors[].reason names it.
export type DriveRefusal = "insufficientPermissions" | "accessNotConfigured" | "downloadQuotaExceeded" | "rateLimitExceeded" | "userRateLimitExceeded";

export interface StandInBehaviour {
  email: string;
  // The account's name; user info sends it only to a token with the
  // profile scope. Null: the account has none.
  name: string | null;
  // Empty: consent given; otherwise the `error` sent back to the redirect.
  consentError: string;
  // Leaves the refresh token out of the code exchange.
  withholdRefreshToken: boolean;
  // Boxes the photographer leaves unticked on the consent page: the grant
  // lacks these scopes. The sign-in scopes (openid, email, profile) have no
  // box and are always granted.
  declinedScopes: string[];
  // A refresh token's life; a Testing-mode client's ends after 7 days.
  refreshTokenSeconds: number;
  // Refresh tokens issued at or before this time (ms since the epoch) are
  // revoked; 0: none. The control route sets it to now for
  // {"revokeRefreshTokens": true}.
  refreshTokensRevokedAt: number;
  // Drive refuses requests with this reason ("" none): the next
  // `driveRefusalsLeft` of them, or every one while that is null. A download
  // quota concerns media downloads only. `driveRefused` counts the refusals.
  driveRefusal: DriveRefusal | "";
  driveRefusalsLeft: number | null;
  driveRefused: number;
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
  declinedScopes: [],
  refreshTokenSeconds: 7 * 24 * 3600,
  refreshTokensRevokedAt: 0,
  driveRefusal: "",
  driveRefusalsLeft: null,
  driveRefused: 0,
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
