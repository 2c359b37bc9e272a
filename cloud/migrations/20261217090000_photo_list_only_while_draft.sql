-- An album's photo list is replaced only while the album is a draft. Once it
-- has been published its photos carry the gallery's previews and the client's
-- picks (a pick goes with its photo), so the owner can no longer delete them,
-- whichever request asks. Deleting the album itself still takes its photos.

-- Whether the album is one of the signed-in user's drafts. Runs with the
-- caller's rights, so it sees only the caller's albums anyway.
create function public.is_own_draft_album(p_album_id uuid) returns boolean
language sql stable security invoker set search_path = ''
as $$
  select exists (
    select 1 from public.albums a
    where a.id = p_album_id and a.owner_id = (select auth.uid()) and a.status = 'draft'
  )
$$;
revoke execute on function public.is_own_draft_album(uuid) from public, anon;
grant execute on function public.is_own_draft_album(uuid) to authenticated, service_role;

drop policy "photos: album owner deletes" on public.photos;
create policy "photos: album owner deletes while draft" on public.photos
  for delete to authenticated using (public.is_own_draft_album(album_id));
