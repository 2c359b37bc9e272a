import type { ReactNode } from "react";

export interface PublishCardProps {
  kicker: string;
  title: string;
  text: ReactNode;
  // The card's buttons.
  children: ReactNode;
}

// A card of the album's gallery files: what it does on the left, its
// buttons on the right.
export function PublishCard({ kicker, title, text, children }: PublishCardProps) {
  return (
    <section className="gallery-publish-card">
      <div>
        <p className="kicker">{kicker}</p>
        <h2>{title}</h2>
        <p>{text}</p>
      </div>
      <div className="gallery-publish-actions">{children}</div>
    </section>
  );
}
