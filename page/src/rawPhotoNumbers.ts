// The RAW view's photo numbers read from an image (a paper note or a
// screenshot) by the photo-number command.
import { useState } from "react";
import { firstPath, isDesktopWindow, openDialog } from "./bridge";
import { useCloud } from "./cloudContext";
import { errorText } from "./errors";
import { extractPhotoIdsWithGemini } from "./rawCommands";
import { cloudProjectUrl, cloudPublishableKey } from "./settings";

const IMAGE_OUTSIDE_DESKTOP = "Görselden ID okuma yalnızca masaüstü uygulamasında çalışır.";
const NO_IDS_IN_IMAGE = "Görüntüde fotoğraf ID’si bulunamadı.";
// The longest a photo-number call may take (its request's total time-out).
const PHOTO_ID_CALL_SECONDS = 100;
const IMAGE_FILTER = {
  name: "Kâğıt veya ekran görüntüsü",
  extensions: ["jpg", "jpeg", "png", "webp", "heic", "heif"],
};

function fileNameOf(path: string): string {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return cut < 0 ? path : path.slice(cut + 1);
}

// `onNumbers` gets the numbers read, one a line; `showError` sets or clears
// the view's one error banner.
export function usePhotoNumbers(
  onNumbers: (numbers: string) => void,
  showError: (text: string | null) => void,
) {
  const [reading, setReading] = useState(false);
  const [imageName, setImageName] = useState<string | null>(null);
  const cloud = useCloud();

  async function read() {
    showError(null);
    if (!isDesktopWindow()) {
      showError(IMAGE_OUTSIDE_DESKTOP);
      return;
    }
    let imagePath: string | null;
    try {
      imagePath = firstPath(await openDialog({ multiple: false, filters: [IMAGE_FILTER] }));
    } catch {
      return;
    }
    if (imagePath === null) return;
    setReading(true);
    setImageName(fileNameOf(imagePath));
    try {
      const reply = await extractPhotoIdsWithGemini(imagePath, {
        supabaseUrl: cloudProjectUrl,
        publishableKey: cloudPublishableKey,
        // The session's token, refreshed when it would expire during the
        // call: the one held may have run out unrefreshed (the machine slept).
        accessToken: (await cloud.sessionAccessToken(PHOTO_ID_CALL_SECONDS)).accessToken,
      });
      if (reply.ids.length === 0) throw new Error(NO_IDS_IN_IMAGE);
      onNumbers(reply.ids.join("\n"));
    } catch (failure) {
      showError(errorText(failure));
    } finally {
      setReading(false);
    }
  }

  return { reading, imageName, read, forgetImage: () => setImageName(null) };
}

export type PhotoNumbers = ReturnType<typeof usePhotoNumbers>;
