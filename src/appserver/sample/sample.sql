-- Sample data of a fresh server database: the server template folder.
INSERT INTO PublicSet (OrganizationCode, SetName, SetValue1, SetValue2)
  VALUES ('qelQuorlan', '服务端报表保存目录', 'X:\ReportServer\', '');
