// Database components: datasets, fields, data sources and the data links
// through which controls follow a dataset. Nothing here knows SQLite.
#pragma once

#include "platform/db/DataSet.h"
#include "platform/db/DataSource.h"
#include "platform/db/DatabaseError.h"
#include "platform/db/Field.h"
#include "platform/db/MemDataset.h"
