-- The studio's tables: albums of a photographer, the Drive photos of each
-- album, the client's picks, and the photographer's Google connections.
-- Every row belongs to one signed-in user, directly (owner_id) or through its
-- album; the access rules below make each table show only those rows, so the
-- studio never needs to filter by owner itself.

create table public.albums (
  id uuid primary key default gen_random_uuid(),
  owner_id uuid not null default auth.uid() references auth.users (id) on delete cascade,
  title text not null,
  customer_name text,
  selection_limit integer check (selection_limit >= 0),
  selection_deadline timestamptz,
  status text not null default 'draft'
    check (status in ('draft', 'active', 'selection_completed', 'archived')),
  sync_status text not null default 'idle'
    check (sync_status in ('idle', 'queued', 'syncing', 'ready', 'failed')),
  drive_folder_id text,
  -- SHA-256 of the share token, in lower-case hexadecimal; also the album's
  -- folder in the gallery-cache bucket.
  share_token_hash text unique check (share_token_hash ~ '^[0-9a-f]{64}$'),
  finalized_at timestamptz,
  created_at timestamptz not null default now()
);

-- The album list: the owner's albums, newest first.
create index albums_owner_created_idx on public.albums (owner_id, created_at desc);

create table public.photos (
  id uuid primary key default gen_random_uuid(),
  album_id uuid not null references public.albums (id) on delete cascade,
  drive_file_id text not null,
  filename text not null,
  base_filename text not null,
  mime_type text not null check (mime_type in ('image/jpeg', 'image/png')),
  size_bytes bigint check (size_bytes >= 0),
  drive_modified_at timestamptz,
  sort_order integer not null check (sort_order >= 0),
  -- Object path in the gallery-cache bucket, set by apply_photo_cache_results.
  preview_path text,
  created_at timestamptz not null default now(),
  -- Lets selections refer to a photo together with its album.
  unique (id, album_id)
);

-- Every photo list is one album's photos in listing order.
create index photos_album_sort_idx on public.photos (album_id, sort_order);

-- Written by the client gallery; the studio only reads them.
create table public.selections (
  id uuid primary key default gen_random_uuid(),
  album_id uuid not null references public.albums (id) on delete cascade,
  photo_id uuid not null,
  created_at timestamptz not null default now(),
  -- A pick always names a photo of the same album.
  foreign key (photo_id, album_id) references public.photos (id, album_id) on delete cascade,
  unique (album_id, photo_id)
);

create index selections_album_idx on public.selections (album_id);

create table public.google_connections (
  id uuid primary key default gen_random_uuid(),
  owner_id uuid not null default auth.uid() references auth.users (id) on delete cascade,
  google_account_email text not null,
  -- The refresh token stays in the computer's credential store; this column
  -- only holds the marker the studio writes.
  refresh_token_ciphertext text not null,
  granted_scopes text[] not null default '{}',
  token_status text not null default 'active',
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  unique (owner_id, google_account_email)
);

-- Access rules. Nothing here is for signed-out callers.
alter table public.albums enable row level security;
alter table public.photos enable row level security;
alter table public.selections enable row level security;
alter table public.google_connections enable row level security;

revoke all on public.albums, public.photos, public.selections, public.google_connections from anon;
grant select, insert, update, delete on public.albums, public.photos, public.google_connections to authenticated;
grant select on public.selections to authenticated;
grant all on public.albums, public.photos, public.selections, public.google_connections to service_role;

create policy "albums: owner reads" on public.albums
  for select to authenticated using (owner_id = (select auth.uid()));
create policy "albums: owner creates" on public.albums
  for insert to authenticated with check (owner_id = (select auth.uid()));
create policy "albums: owner changes" on public.albums
  for update to authenticated
  using (owner_id = (select auth.uid())) with check (owner_id = (select auth.uid()));
create policy "albums: owner deletes" on public.albums
  for delete to authenticated using (owner_id = (select auth.uid()));

-- Whether the signed-in user owns the album; used by the rules of the tables
-- that belong to an album. Runs with the caller's rights, so it sees only the
-- caller's albums anyway.
create function public.is_own_album(p_album_id uuid) returns boolean
language sql stable security invoker set search_path = ''
as $$
  select exists (
    select 1 from public.albums a
    where a.id = p_album_id and a.owner_id = (select auth.uid())
  )
$$;
revoke execute on function public.is_own_album(uuid) from public, anon;
grant execute on function public.is_own_album(uuid) to authenticated, service_role;

create policy "photos: album owner reads" on public.photos
  for select to authenticated using (public.is_own_album(album_id));
create policy "photos: album owner adds" on public.photos
  for insert to authenticated with check (public.is_own_album(album_id));
create policy "photos: album owner changes" on public.photos
  for update to authenticated
  using (public.is_own_album(album_id)) with check (public.is_own_album(album_id));
create policy "photos: album owner deletes" on public.photos
  for delete to authenticated using (public.is_own_album(album_id));

create policy "selections: album owner reads" on public.selections
  for select to authenticated using (public.is_own_album(album_id));

create policy "google connections: owner reads" on public.google_connections
  for select to authenticated using (owner_id = (select auth.uid()));
create policy "google connections: owner creates" on public.google_connections
  for insert to authenticated with check (owner_id = (select auth.uid()));
create policy "google connections: owner changes" on public.google_connections
  for update to authenticated
  using (owner_id = (select auth.uid())) with check (owner_id = (select auth.uid()));
create policy "google connections: owner deletes" on public.google_connections
  for delete to authenticated using (owner_id = (select auth.uid()));

-- Keeps updated_at of a connection current when it is written again.
create function public.touch_updated_at() returns trigger
language plpgsql set search_path = ''
as $$
begin
  new.updated_at := now();
  return new;
end
$$;

create trigger google_connections_touch
  before update on public.google_connections
  for each row execute function public.touch_updated_at();
