"""The dashboard store's records as the server reads them, for the tests that
look at the store file, or change it, beside a running server.

A workspace's resource lists are kept in rows of their own (table
"workspace#lists", one row per item, in order); the server puts them back into
the record on every read, after any items the record's own text still holds.
"""

import json
import os
import sqlite3

LISTS_ASIDE = {"workspace": ("models", "agents", "tools", "extensions", "servers")}


def db_path(data):
    return os.path.join(data, "store_db_local_dashboard", "dashboard.default.sqlite3")


def _connect(data):
    return sqlite3.connect(db_path(data), timeout=30)


def _with_lists(con, table, key, doc):
    fields = LISTS_ASIDE.get(table)
    if not fields:
        return doc
    try:
        rows = con.execute('SELECT field, item FROM "%s#lists" WHERE owner = ? ORDER BY field, pos' % table,
                           (key,)).fetchall()
    except sqlite3.OperationalError:  # nothing was ever kept aside
        rows = []
    for field in fields:
        own = doc.get(field)
        doc[field] = (own if isinstance(own, list) else []) + [item for f, item in rows if f == field]
    return doc


def get_doc(data, table, key):
    con = _connect(data)
    try:
        row = con.execute('SELECT doc FROM "%s" WHERE key = ?' % table, (key,)).fetchone()
        return _with_lists(con, table, key, json.loads(row[0])) if row else None
    finally:
        con.close()


def all_docs(data, table):
    con = _connect(data)
    try:
        try:
            rows = con.execute('SELECT key, doc FROM "%s"' % table).fetchall()
        except sqlite3.OperationalError:
            rows = []
        return {k: _with_lists(con, table, k, json.loads(d)) for k, d in rows}
    finally:
        con.close()


def put_doc(data, table, key, doc):
    """Stores the record as given: its own lists become the whole lists."""
    con = _connect(data)
    try:
        with con:
            con.execute('CREATE TABLE IF NOT EXISTS "%s"(key TEXT PRIMARY KEY, doc TEXT)' % table)
            con.execute('INSERT OR REPLACE INTO "%s"(key, doc) VALUES (?, ?)' % table, (key, json.dumps(doc)))
            if table in LISTS_ASIDE:
                try:
                    con.execute('DELETE FROM "%s#lists" WHERE owner = ?' % table, (key,))
                except sqlite3.OperationalError:
                    pass
    finally:
        con.close()


def records_naming(data, text):
    """(table, key) of every stored record whose text holds `text`, and of
    every list item kept aside that is owned by or names it."""
    con = _connect(data)
    try:
        tables = [r[0] for r in con.execute("SELECT name FROM sqlite_master WHERE type = 'table'")]
        found = []
        for table in tables:
            if table.endswith("#lists"):
                rows = con.execute('SELECT owner FROM "%s" WHERE instr(owner, ?) > 0 OR instr(item, ?) > 0'
                                   % table, (text, text)).fetchall()
            else:
                rows = con.execute('SELECT key FROM "%s" WHERE instr(doc, ?) > 0' % table, (text,)).fetchall()
            found += [(table, r[0]) for r in rows]
        return found
    finally:
        con.close()
