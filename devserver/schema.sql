-- Schema of lumora-devserver. Applied at every start; every statement is idempotent.
-- Tokens are stored only as SHA-256 hashes (hex) so the database never holds a usable secret.

CREATE TABLE IF NOT EXISTS users (
  id uuid PRIMARY KEY,
  email text NOT NULL UNIQUE,
  data_key text NOT NULL,                      -- 32 bytes, standard base64 with padding
  created_at timestamptz NOT NULL DEFAULT now()
);

-- Sign-ins on the site (the connect page), held in the "lumora_session" cookie.
CREATE TABLE IF NOT EXISTS site_sessions (
  token_hash text PRIMARY KEY,
  user_id uuid NOT NULL REFERENCES users ON DELETE CASCADE,
  created_at timestamptz NOT NULL DEFAULT now()
);

-- Sessions of the auth interface: one access token and one refresh token at a time. The refresh
-- token rotates; the one it replaced stays usable for a few seconds so that a device whose reply
-- got lost can try again.
CREATE TABLE IF NOT EXISTS auth_sessions (
  id uuid PRIMARY KEY,
  user_id uuid NOT NULL REFERENCES users ON DELETE CASCADE,
  access_hash text NOT NULL UNIQUE,
  access_expires_at timestamptz NOT NULL,
  refresh_hash text NOT NULL UNIQUE,
  previous_refresh_hash text,
  rotated_at timestamptz,
  revoked_at timestamptz,
  created_at timestamptz NOT NULL DEFAULT now()
);

-- Device links: created by the first claim or by the confirmation, whichever comes first.
CREATE TABLE IF NOT EXISTS device_links (
  code text PRIMARY KEY,
  device_id text,
  platform text,
  user_id uuid REFERENCES users ON DELETE CASCADE,
  wrapped_key text,
  token_hash text UNIQUE,
  confirmed_at timestamptz,
  claimed_at timestamptz,
  used_at timestamptz,
  created_at timestamptz NOT NULL DEFAULT now()
);

CREATE TABLE IF NOT EXISTS devices (
  user_id uuid NOT NULL REFERENCES users ON DELETE CASCADE,
  id text NOT NULL,
  name text,
  platform text,
  created_at timestamptz NOT NULL DEFAULT now(),
  last_seen_at timestamptz,
  revoked_at timestamptz,
  last_active_at timestamptz,
  active_since timestamptz,
  goal_id text,
  goal_since timestamptz,
  watching boolean,
  PRIMARY KEY (user_id, id)
);

CREATE TABLE IF NOT EXISTS activity (
  user_id uuid NOT NULL REFERENCES users ON DELETE CASCADE,
  id text NOT NULL,
  device_id text,
  started_at timestamptz,
  ended_at timestamptz,
  app text,
  site text,
  page text,
  title text,
  channel text,
  goal_id text,
  created_at timestamptz NOT NULL DEFAULT now(),
  updated_at timestamptz,
  deleted_at timestamptz,
  PRIMARY KEY (user_id, id)
);

CREATE TABLE IF NOT EXISTS activity_rules (
  user_id uuid NOT NULL REFERENCES users ON DELETE CASCADE,
  id text NOT NULL,
  goal_id text,
  kind text,
  pattern text,
  created_at timestamptz NOT NULL DEFAULT now(),
  updated_at timestamptz,
  deleted_at timestamptz,
  PRIMARY KEY (user_id, id)
);

CREATE TABLE IF NOT EXISTS goals (
  user_id uuid NOT NULL REFERENCES users ON DELETE CASCADE,
  id text NOT NULL,
  name text,
  color text,
  kind text DEFAULT 'time',
  sort_order integer NOT NULL DEFAULT 0,
  description text,
  smart_timer boolean,
  created_at timestamptz NOT NULL DEFAULT now(),
  updated_at timestamptz,
  archived_at timestamptz,
  deleted_at timestamptz,
  PRIMARY KEY (user_id, id)
);

CREATE TABLE IF NOT EXISTS account_settings (
  user_id uuid NOT NULL REFERENCES users ON DELETE CASCADE,
  id text NOT NULL DEFAULT 'default',
  recognize boolean,
  day_start_hour integer,
  updated_at timestamptz,
  PRIMARY KEY (user_id, id)
);

CREATE TABLE IF NOT EXISTS sessions (
  user_id uuid NOT NULL REFERENCES users ON DELETE CASCADE,
  id text NOT NULL,
  goal_id text,
  started_at timestamptz,
  ended_at timestamptz,
  source text,
  created_at timestamptz NOT NULL DEFAULT now(),
  updated_at timestamptz,
  deleted_at timestamptz,
  PRIMARY KEY (user_id, id)
);
