"""Reading a project file back in the end-to-end tests."""
import sqlite3


def rows(db, sql, *args):
    """Every row of one query on the project file `db`."""
    con = sqlite3.connect(db)
    try:
        return con.execute(sql, args).fetchall()
    finally:
        con.close()
