-- The roles a hosted project provides. The gateway logs in as `authenticator`
-- and switches, per request, to the role that the caller's key or token names.
do $$
begin
  if not exists (select 1 from pg_roles where rolname = 'anon') then
    create role anon nologin noinherit;
  end if;
  if not exists (select 1 from pg_roles where rolname = 'authenticated') then
    create role authenticated nologin noinherit;
  end if;
  if not exists (select 1 from pg_roles where rolname = 'service_role') then
    create role service_role nologin noinherit bypassrls;
  end if;
  if not exists (select 1 from pg_roles where rolname = 'authenticator') then
    create role authenticator login noinherit;
  end if;
end
$$;

grant anon, authenticated, service_role to authenticator;

-- A hosted project's statement time-outs of the API roles. The gateway applies
-- the role's own settings when it switches to it, as the hosted REST service
-- does, so a slow query is cancelled here as it would be there.
alter role anon set statement_timeout = '3s';
alter role authenticated set statement_timeout = '8s';

-- As on a hosted project, everything created in public is reachable by the
-- three API roles unless a migration revokes it; row-level security decides.
grant usage on schema public to anon, authenticated, service_role;
alter default privileges for role postgres in schema public
  grant all on tables to anon, authenticated, service_role;
alter default privileges for role postgres in schema public
  grant all on sequences to anon, authenticated, service_role;
alter default privileges for role postgres in schema public
  grant all on functions to anon, authenticated, service_role;
