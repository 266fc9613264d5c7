-- The demo's guest book (SQLite). scripts/demo.sh makes build/demo/demo.db
-- from this file when the database does not exist yet.
CREATE TABLE guests (
  id INTEGER PRIMARY KEY,
  name VARCHAR(40) NOT NULL,
  message VARCHAR(200)
);
INSERT INTO guests (name, message) VALUES
  ('Ann', 'First!'),
  ('Bob', 'Nice pages.'),
  ('Cy', 'The loop writes one row per guest.');
