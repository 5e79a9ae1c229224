#include "Consolo/Core/Accounts.h"

#include "Consolo/Core/DatabaseModule.h"
#include "Consolo/Core/UtilModule.h"

namespace kzq::consolo {

AccountRights CurrentRights(Database& db, const String& login) {
  Ref<PreparedSQLStatement> statement = PrepareStatement(db, "SELECT Admin FROM Users WHERE Deleted<>1 AND Login=?");
  Ref<RecordSet> rows;
  if (statement) {
    BindText(statement, 0, login);
    rows = statement->SQLSelect();
  }
  if (!rows || db.Error()) {
    WriteLog(db.ErrorMessage(), true);
    return AccountRights::Unknown;
  }
  if (rows->IsEOF()) return AccountRights::None;
  return rows->Field("Admin")->BooleanValue() ? AccountRights::Administrator : AccountRights::User;
}

}  // namespace kzq::consolo
