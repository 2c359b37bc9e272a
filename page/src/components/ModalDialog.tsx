import { useLayoutEffect, useRef, type KeyboardEvent, type ReactNode } from "react";
import { createPortal } from "react-dom";

const FOCUSABLE = "a[href], button, input, select, textarea, [tabindex]:not([tabindex='-1'])";

export interface ModalDialogProps {
  // Id of the heading that names the dialog.
  labelledBy: string;
  children: ReactNode;
}

// The overlay of a modal dialog. Drawn beside the page rather than inside
// it, so the whole page behind can be made inert while the dialog is open:
// neither a click, nor a key, nor focus reaches it. Tab and Shift+Tab go
// round the dialog's own controls.
export function ModalDialog({ labelledBy, children }: ModalDialogProps) {
  const overlay = useRef<HTMLDivElement>(null);

  useLayoutEffect(() => {
    const page = document.getElementById("root");
    if (!page || page.inert) return;
    page.inert = true;
    return () => {
      page.inert = false;
    };
  }, []);

  function keepFocusInside(event: KeyboardEvent<HTMLDivElement>) {
    if (event.key !== "Tab" || !overlay.current) return;
    const controls = Array.from(overlay.current.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(
      (control) => !control.matches(":disabled") && control.getClientRects().length > 0,
    );
    const first = controls[0];
    const last = controls.at(-1);
    const active = document.activeElement;
    if (!first || !last) {
      event.preventDefault();
    } else if (event.shiftKey && (active === first || !overlay.current.contains(active))) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && (active === last || !overlay.current.contains(active))) {
      event.preventDefault();
      first.focus();
    }
  }

  return createPortal(
    <div
      ref={overlay}
      className="desktop-modal"
      role="dialog"
      aria-modal="true"
      aria-labelledby={labelledBy}
      onKeyDown={keepFocusInside}
    >
      {children}
    </div>,
    document.body,
  );
}
