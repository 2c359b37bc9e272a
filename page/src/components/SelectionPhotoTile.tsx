import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { publicPreviewUrl, type SelectionPhoto } from "../cloud";

// How far beyond the window a tile's preview is already (or still) set: a
// quarter of the window's height above and below. Every tile set holds a
// full decoded 1,800-pixel picture, so a wider margin adds its share of
// those to the web process.
const NEAR_MARGIN = "25% 0px";

function inWindow(element: Element): boolean {
  const box = element.getBoundingClientRect();
  return box.bottom > 0 && box.top < window.innerHeight;
}

// One pick of the client's in the album's grid: its preview, or its number
// when it has none, over its file name. A preview is 1,800 pixels on its
// long side and is drawn 119 pixels wide: the image gets its address only
// while the tile is near the window, so what the web view holds decoded
// follows the window, not the album's size. The tile itself always stays.
export function SelectionPhotoTile({ photo, number }: { photo: SelectionPhoto; number: string }) {
  const address = publicPreviewUrl(photo.preview_path);
  const tile = useRef<HTMLElement>(null);
  const [near, setNear] = useState(false);

  // Tiles in the window show their preview in the first frame.
  useLayoutEffect(() => {
    if (address && tile.current && inWindow(tile.current)) setNear(true);
  }, [address]);

  useEffect(() => {
    const element = tile.current;
    if (!address || !element) return;
    const watch = new IntersectionObserver(([entry]) => setNear(entry.isIntersecting), { rootMargin: NEAR_MARGIN });
    watch.observe(element);
    return () => watch.disconnect();
  }, [address]);

  return (
    <article ref={tile}>
      {address ? (
        <img src={near ? address : undefined} alt={photo.filename} loading="lazy" decoding="async" />
      ) : (
        <span className="selection-photo-placeholder">{number}</span>
      )}
      <strong>{photo.filename}</strong>
    </article>
  );
}
