-- The role of the database auxiliary process vx_dbaux, installed once per database by its
-- owner, after the first connection of the platform to it has made the schema vx_ifx:
--
--     psql -v dbname=<database> -f vx_dbaux_role.sql <database>
--
-- The role is no superuser: it creates and drops the roles of the database users
-- (CREATEROLE, and INSERT and DELETE on vx_ifx.sysusers, through which it does so) and
-- gives CONNECT on its database. Whoever installs a table the server manages gives the
-- role its privileges on it with grant option:
--
--     GRANT ALL ON <table> TO vx_dbaux WITH GRANT OPTION;
--
-- The tests run these very statements on their throw-away databases.
CREATE ROLE vx_dbaux LOGIN CREATEROLE NOSUPERUSER;
GRANT CONNECT ON DATABASE :"dbname" TO vx_dbaux WITH GRANT OPTION;
GRANT INSERT, DELETE ON vx_ifx.sysusers TO vx_dbaux;
