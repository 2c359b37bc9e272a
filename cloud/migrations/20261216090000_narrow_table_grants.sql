-- Each API role gets only the table privileges the studio's requests need,
-- so a missing or mistaken access rule can never open a table: the project's
-- default privileges hand every role everything (TRUNCATE included) on each
-- new table, and grants only ever add to that.
revoke all on public.albums, public.photos, public.selections, public.google_connections
  from anon, authenticated, service_role;

-- The studio lists, creates and updates albums; it never deletes one.
grant select, insert, update on public.albums to authenticated;
-- A folder sync replaces an album's photo list (delete, then insert); the
-- cache procedure, which runs with the caller's rights, sets the preview path.
grant select, insert, delete on public.photos to authenticated;
grant update (preview_path) on public.photos to authenticated;
-- Picks are written by the client gallery only.
grant select on public.selections to authenticated;
-- Written again on its key (insert or update); the conflict check reads it.
grant select, insert, update on public.google_connections to authenticated;

-- The server side of the project (the client gallery) works on rows, never
-- on whole tables.
grant select, insert, update, delete
  on public.albums, public.photos, public.selections, public.google_connections to service_role;
