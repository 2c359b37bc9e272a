// Types of driver.mjs for the page's TypeScript tests.
export type Home = { HOME: string } & Record<string, string>;

export interface Driver {
  home: Home;
  pid: number;
  exited: Promise<{ code: number | null; signal: string | null }>;
  stderr(): string;
  send(request: Record<string, unknown>): Promise<{ ok?: unknown; error?: string }>;
  eval<T = unknown>(script: string): Promise<T>;
  invoke(command: string, args?: string): Promise<{ ok?: unknown; error?: unknown }>;
  waitFor<T = unknown>(script: string, options?: { timeout?: number; what?: string }): Promise<T>;
  snapshot(file: string): Promise<void>;
  close(options?: { killAfter?: number }): Promise<{ code: number | null; signal: string | null }>;
  kill(): void;
}

export const root: string;
export const buildDir: string;
export const driverPath: string;
export function freshHome(): Home;
export function removeHome(home: Home): void;
export function startDriver(options?: {
  home?: Home;
  args?: string[];
  env?: Record<string, string>;
  program?: string;
}): Promise<Driver>;
export function pageMounted(driver: Driver): Promise<unknown>;
