-- Records where the gallery preparation put each photo's preview.
-- p_items is the list of cached items as the studio's gallery command returns
-- them: objects with "id" (the Drive file id) and "previewPath". Runs with the
-- caller's rights, so the access rules of photos apply as well; an album that
-- is not the caller's is refused outright rather than silently left alone.
-- Returns how many photo rows were updated.
create function public.apply_photo_cache_results(p_album_id uuid, p_items jsonb)
returns integer
language plpgsql security invoker set search_path = ''
as $$
declare
  updated integer;
begin
  if not exists (
    select 1 from public.albums a
    where a.id = p_album_id and a.owner_id = (select auth.uid())
  ) then
    raise exception 'Album % is not an album of the signed-in user', p_album_id
      using errcode = '42501';
  end if;

  if p_items is null or jsonb_typeof(p_items) <> 'array' then
    raise exception 'p_items must be a list of cached items'
      using errcode = '22023';
  end if;

  -- One preview per Drive file: with duplicate ids the last item wins.
  with items as (
    select distinct on (item ->> 'id') item ->> 'id' as drive_file_id, item ->> 'previewPath' as preview_path
    from jsonb_array_elements(p_items) with ordinality as e(item, position)
    where jsonb_typeof(item) = 'object'
      and jsonb_typeof(item -> 'id') = 'string'
      and jsonb_typeof(item -> 'previewPath') = 'string'
    order by item ->> 'id', position desc
  )
  update public.photos p
  set preview_path = items.preview_path
  from items
  where p.album_id = p_album_id and p.drive_file_id = items.drive_file_id;

  get diagnostics updated = row_count;
  return updated;
end
$$;

revoke execute on function public.apply_photo_cache_results(uuid, jsonb) from public, anon;
grant execute on function public.apply_photo_cache_results(uuid, jsonb) to authenticated, service_role;
