// The page's only road to the native side. Inside the desktop window the
// frame injects a bridge object and a read-only desktop-window flag before any
// page script runs; in a plain browser neither exists.

interface NativeBridge {
  invoke(command: string, args: unknown): Promise<unknown>;
}

declare global {
  interface Window {
    readonly __MIRVO_DESKTOP__?: boolean;
    readonly __MIRVO_BRIDGE__?: NativeBridge;
  }
}

export function isDesktopWindow(): boolean {
  return window.__MIRVO_DESKTOP__ === true;
}

// Resolves with the command's result, rejects with its error text.
export function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = window.__MIRVO_BRIDGE__;
  if (!bridge) {
    return Promise.reject(`Command ${command} not found`);
  }
  return bridge.invoke(command, args) as Promise<T>;
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  directory?: boolean;
  multiple?: boolean;
  filters?: DialogFilter[];
  // A folder dialog makes no new folder unless asked to.
  canCreateDirectories?: boolean;
}

// The native open dialog: null when cancelled, a path, or a list of paths.
export function openDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  if (typeof options === "object" && options !== null) {
    Object.freeze(options);
  }
  return invoke<string | string[] | null>("plugin:dialog|open", { options });
}

// The one path of a dialog's answer: its first when it is a list.
export function firstPath(choice: string | string[] | null): string | null {
  if (Array.isArray(choice)) return choice[0] ?? null;
  return choice;
}
