// The albums row a new-album form turns into.
import type { NewAlbum } from "./cloud";
import { deadlineFromDay } from "./format";

export interface NewAlbumForm {
  title: string;
  customerName: string;
  limit: string;
  deadlineDay: string;
}

export function newAlbumRow(ownerId: string, form: NewAlbumForm): NewAlbum {
  const customerName = form.customerName.trim();
  const limit = form.limit.trim();
  return {
    owner_id: ownerId,
    title: form.title.trim(),
    customer_name: customerName === "" ? null : customerName,
    selection_limit: limit === "" ? null : Number(limit),
    selection_deadline: form.deadlineDay === "" ? null : deadlineFromDay(form.deadlineDay),
    status: "draft",
    sync_status: "idle",
  };
}
