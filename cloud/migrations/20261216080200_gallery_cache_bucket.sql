-- The bucket of gallery previews and original copies. Objects are public by
-- address (the client gallery and the studio show previews by URL); only a
-- signed-in user writes, and only below the folder named by the share token
-- hash of one of their own albums ("{share_token_hash}/previews/...").
insert into storage.buckets (id, name, public)
values ('gallery-cache', 'gallery-cache', true)
on conflict (id) do update set public = excluded.public;

-- Whether the first segment of an object path is the share token hash of one
-- of the caller's albums. Runs with the caller's rights.
create function public.is_own_gallery_folder(p_object_name text) returns boolean
language sql stable security invoker set search_path = ''
as $$
  select exists (
    select 1 from public.albums a
    where a.owner_id = (select auth.uid())
      and a.share_token_hash is not null
      and a.share_token_hash = split_part(p_object_name, '/', 1)
  )
$$;
revoke execute on function public.is_own_gallery_folder(text) from public, anon;
grant execute on function public.is_own_gallery_folder(text) to authenticated, service_role;

create policy "gallery-cache: album owner uploads" on storage.objects
  for insert to authenticated
  with check (bucket_id = 'gallery-cache' and public.is_own_gallery_folder(name));

-- Replacing an object (x-upsert) reads and rewrites the existing row.
create policy "gallery-cache: album owner reads own folder" on storage.objects
  for select to authenticated
  using (bucket_id = 'gallery-cache' and public.is_own_gallery_folder(name));
create policy "gallery-cache: album owner replaces" on storage.objects
  for update to authenticated
  using (bucket_id = 'gallery-cache' and public.is_own_gallery_folder(name))
  with check (bucket_id = 'gallery-cache' and public.is_own_gallery_folder(name));
