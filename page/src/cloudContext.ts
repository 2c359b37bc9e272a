// Hands the cloud operations to the screens without each importing the
// module-wide client; App provides them once configured.
import { createContext, useContext } from "react";
import type { CloudOperations } from "./cloud";

export const CloudContext = createContext<CloudOperations | null>(null);

export function useCloud(): CloudOperations {
  const operations = useContext(CloudContext);
  if (!operations) throw new Error("cloud operations used outside the configured studio");
  return operations;
}
