-- The user database shipped with the program: five user libraries with empty tables,
-- and the code library's categories and articles. Text compares without regard to case.
CREATE TABLE myfun(id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT COLLATE NOCASE);
INSERT INTO myfun(title) VALUES ('Delphi函数'), ('备用一'), ('备用二'), ('备用三'), ('备用四');

CREATE TABLE userlb1(id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT COLLATE NOCASE);
CREATE TABLE userfun1(id INTEGER PRIMARY KEY AUTOINCREMENT, funname TEXT COLLATE NOCASE, lb TEXT COLLATE NOCASE,
                      dt TEXT, fundem TEXT COLLATE NOCASE, example BLOB);
CREATE TABLE userlb2(id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT COLLATE NOCASE);
CREATE TABLE userfun2(id INTEGER PRIMARY KEY AUTOINCREMENT, funname TEXT COLLATE NOCASE, lb TEXT COLLATE NOCASE,
                      dt TEXT, fundem TEXT COLLATE NOCASE, example BLOB);
CREATE TABLE userlb3(id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT COLLATE NOCASE);
CREATE TABLE userfun3(id INTEGER PRIMARY KEY AUTOINCREMENT, funname TEXT COLLATE NOCASE, lb TEXT COLLATE NOCASE,
                      dt TEXT, fundem TEXT COLLATE NOCASE, example BLOB);
CREATE TABLE userlb4(id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT COLLATE NOCASE);
CREATE TABLE userfun4(id INTEGER PRIMARY KEY AUTOINCREMENT, funname TEXT COLLATE NOCASE, lb TEXT COLLATE NOCASE,
                      dt TEXT, fundem TEXT COLLATE NOCASE, example BLOB);
CREATE TABLE userlb5(id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT COLLATE NOCASE);
CREATE TABLE userfun5(id INTEGER PRIMARY KEY AUTOINCREMENT, funname TEXT COLLATE NOCASE, lb TEXT COLLATE NOCASE,
                      dt TEXT, fundem TEXT COLLATE NOCASE, example BLOB);

CREATE TABLE mytree(id INTEGER PRIMARY KEY AUTOINCREMENT, mtitle varchar(50) COLLATE NOCASE,
                    subtitle varchar(50) COLLATE NOCASE, dahao varchar(50) COLLATE NOCASE,
                    pid int default 0, lev int default 0);
CREATE TABLE mydoc(id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT COLLATE NOCASE, lb TEXT COLLATE NOCASE,
                   indate TEXT, tm BLOB);
-- Articles are counted and paged by category.
CREATE INDEX mydoc_lb ON mydoc(lb);
