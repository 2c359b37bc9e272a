// Shared pieces of the cloud tests: the running stack's address and keys,
// clients of the Supabase JavaScript library, and fresh users.
import { execFileSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { createClient, type SupabaseClient } from "@supabase/supabase-js";
import pg from "pg";
import { readConfig, readSecrets, stackPaths, stackPorts, writePrivateJson, type StackConfig } from "../src/config.js";
import { projectUrl } from "../src/init.js";
import { adminConnection } from "../src/postgres.js";

export const paths = stackPaths();
export const secrets = readSecrets(paths);
export const url = projectUrl();
export const httpUrl = `http://127.0.0.1:${stackPorts().http}`;

export interface Counted {
  fetch: typeof fetch;
  requests: { method: string; url: string }[];
}

// A fetch that records every request it sends.
export function countingFetch(): Counted {
  const requests: Counted["requests"] = [];
  return {
    requests,
    fetch: (input, init) => {
      requests.push({ method: init?.method ?? "GET", url: String(input instanceof Request ? input.url : input) });
      return fetch(input, init);
    },
  };
}

export function client(options: { key?: string; fetch?: typeof fetch; base?: string } = {}): SupabaseClient {
  return createClient(options.base ?? url, options.key ?? secrets.publishableKey, {
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
    global: options.fetch ? { fetch: options.fetch } : undefined,
  });
}

export const serviceClient = () => client({ key: secrets.secretKey });

export const uniqueEmail = (tag = "user") => `${tag}-${randomBytes(6).toString("hex")}@example.test`;

export interface User {
  supabase: SupabaseClient;
  id: string;
  email: string;
  password: string;
  accessToken: string;
}

export async function signedUpUser(tag = "user", fetchImpl?: typeof fetch): Promise<User> {
  const supabase = client({ fetch: fetchImpl });
  const email = uniqueEmail(tag);
  const password = randomBytes(9).toString("base64url");
  const { data, error } = await supabase.auth.signUp({ email, password });
  if (error || !data.session || !data.user) throw new Error(`sign-up failed: ${error?.message ?? "no session"}`);
  return { supabase, id: data.user.id, email, password, accessToken: data.session.access_token };
}

export const shareHash = () => randomBytes(32).toString("hex");

// An album of the user's own, inserted as the studio does.
export async function album(user: User, values: Record<string, unknown> = {}): Promise<string> {
  const { data, error } = await user.supabase
    .from("albums")
    .insert({ owner_id: user.id, title: "Album", customer_name: null, selection_limit: null, selection_deadline: null, status: "draft", sync_status: "idle", ...values })
    .select("id")
    .single();
  if (error) throw new Error(error.message);
  return (data as { id: string }).id;
}

export function photoRows(albumId: string, count: number, start = 0) {
  return Array.from({ length: count }, (_, k) => {
    const i = start + k;
    return {
      album_id: albumId,
      drive_file_id: `drive-${i}`,
      filename: `IMG_${i}.jpg`,
      base_filename: `IMG_${i}`,
      mime_type: i % 2 ? "image/png" : "image/jpeg",
      size_bytes: 1000 + i,
      drive_modified_at: "2026-11-02T10:00:00.000Z",
      sort_order: i,
    };
  });
}

export async function ownerQuery<T extends pg.QueryResultRow>(sql: string, values: unknown[] = []): Promise<T[]> {
  const db = new pg.Client(adminConnection(secrets));
  await db.connect();
  try {
    return (await db.query<T>(sql, values)).rows;
  } finally {
    await db.end();
  }
}

// Runs `work` with a changed stack setting and puts the old one back.
export async function withConfig<T>(change: Partial<StackConfig>, work: () => Promise<T>): Promise<T> {
  const before = readConfig(paths);
  writePrivateJson(paths.config, { ...before, ...change }, 0o644);
  try {
    return await work();
  } finally {
    writePrivateJson(paths.config, before, 0o644);
  }
}

export function stack(...args: string[]): string {
  return execFileSync(new URL("../bin/stack", import.meta.url).pathname, args, { encoding: "utf8" });
}
